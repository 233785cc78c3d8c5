/*
 * A test engine that keeps each window as a WindowRecord and drives its own event loop.
 * create_window stores a record in records_ and returns a HeadlessWindow that reads and writes it;
 * every query and operation first passes check against the record's `failing` names and, once it
 * succeeds, reports through `on_call`. The test's injection methods find a record by label and
 * call the host callbacks stored in it. Posted tasks collect in a mutex-guarded vector that
 * run_posted drains, and run_loop runs on_ready, the driver, then closes leftover windows,
 * throwing LoopAbandoned if quit_loop was never called.
 */
#include "framework/headless/headless_engine.hpp"

#include <cmath>

#include <fmt/format.h>

#include "framework/placement.hpp"
#include "lib/core/try.hpp"
#include "lib/url/url.hpp"

namespace velmor::framework::headless {

namespace {

// Holds a reference to a record owned by the engine; records_ is only appended to in this file and
// holds unique_ptrs, so the record stays at one address for the engine's life.
class HeadlessWindow final : public EngineWindow {
 public:
  HeadlessWindow(WindowRecord& record, Engine& engine) : record_(record), engine_(engine) {}

  // Queries return a copy of the record's value as it stands at the time of the call.
  Result<PhysicalSize> inner_size() const override { return answer("inner_size", record_.inner); }
  Result<void> set_inner_size(PhysicalSize size) override {
    // The entry text carries the arguments, e.g. "set_inner_size 1280x840", while the second
    // argument is the bare name that `failing` and `on_call` use.
    return act(fmt::format("set_inner_size {}x{}", size.width, size.height), "set_inner_size",
               [&] { record_.inner = size; });
  }
  Result<PhysicalPosition> outer_position() const override { return answer("outer_position", record_.position); }
  Result<void> set_outer_position(PhysicalPosition position) override {
    return act(fmt::format("set_outer_position {},{}", position.x, position.y), "set_outer_position",
               [&] { record_.position = position; });
  }
  Result<std::vector<Monitor>> available_monitors() const override {
    return answer("available_monitors", engine_.monitors);
  }
  Result<double> scale_factor() const override { return answer("scale_factor", engine_.scale); }
  Result<void> maximize() override {
    return act("maximize", "maximize", [&] { record_.maximized = true; });
  }
  Result<void> unmaximize() override {
    return act("unmaximize", "unmaximize", [&] { record_.maximized = false; });
  }
  Result<bool> is_maximized() const override { return answer("is_maximized", record_.maximized); }
  Result<bool> is_minimized() const override { return answer("is_minimized", record_.minimized); }
  Result<void> set_fullscreen(bool on) override {
    return act(fmt::format("set_fullscreen {}", on), "set_fullscreen", [&] { record_.fullscreen = on; });
  }
  Result<bool> is_fullscreen() const override { return answer("is_fullscreen", record_.fullscreen); }
  Result<void> set_decorations(bool on) override {
    return act(fmt::format("set_decorations {}", on), "set_decorations", [&] { record_.decorated = on; });
  }
  Result<bool> is_decorated() const override { return answer("is_decorated", record_.decorated); }
  Result<bool> is_visible() const override { return answer("is_visible", record_.visible); }
  Result<void> show() override {
    return act("show", "show", [&] { record_.visible = true; });
  }
  Result<void> hide() override {
    return act("hide", "hide", [&] { record_.visible = false; });
  }
  Result<void> set_focus() override {
    return act("set_focus", "set_focus", [&] { record_.focused = true; });
  }
  Result<std::string> title() const override { return answer("title", record_.spec.title); }
  // Closing is itself logged as the operation "close", and the window's state changes only when
  // the posted task runs.
  Result<void> close() override {
    // As a real window does, a close goes through the event loop.
    return act("close", "close", [&] {
      Engine* engine = &engine_;
      std::string label = record_.spec.label;
      // The task captures the engine pointer and the label, not the record, so it goes through
      // Engine::close, which does nothing if the window has already been closed by then.
      engine->post([engine, label] { engine->close(label); });
    });
  }
  // finish_build adds no entry to `operations` and does not call `on_call`.
  Result<void> finish_build() override {
    if (auto ok = check("finish_build"); !ok) return ok;
    record_.built = true;
    // Both are ORed, so a show or focus asked before the build ends is kept, and a spec that asks
    // for neither turns neither off.
    record_.visible = record_.visible || record_.spec.visible;
    record_.focused = record_.focused || record_.spec.focused;
    return {};
  }
  void release() override {
    record_.released = true;
    // The old callbacks are moved into a local that is destroyed when release returns, and the
    // record gets a default WindowHost, so later injections find no callbacks: navigate then
    // allows, and begin_call leaves its reply unanswered.
    WindowHost gone = std::move(record_.host);
    record_.host = WindowHost{};
  }

 private:
  // A closed window's calls stop at the Window, before they get here.
  Result<void> check(std::string_view name) const {
    // The match is exact on the bare name, e.g. "maximize" rather than the logged "maximize" entry
    // with arguments.
    if (record_.failing.contains(std::string(name))) return fail(fmt::format("{} failed", name));
    return {};
  }
  void called(std::string_view name) const {
    if (record_.on_call) record_.on_call(name);
  }
  template <class T>
  Result<T> answer(std::string_view name, T value) const {
    // A failing query returns the error without calling `on_call`.
    VELMOR_TRY_VOID(check(name));
    called(name);
    return value;
  }
  template <class F>
  Result<void> act(std::string entry, std::string_view name, F&& change) {
    // The entry is logged before the failure test, so failing operations appear in `operations`
    // too.
    record_.operations.push_back(std::move(entry));
    // On failure the change is skipped and `on_call` is not called.
    if (auto failed = check(name); !failed) return failed;
    change();
    called(name);
    return {};
  }

  WindowRecord& record_;
  Engine& engine_;
};

std::uint32_t to_physical(double logical, double scale) {
  double value = std::round(logical * scale);
  return value <= 0 ? 0u : static_cast<std::uint32_t>(value);
}

}  // namespace

// One monitor, "headless-0", until the test replaces `monitors`.
Engine::Engine() : monitors{Monitor{"headless-0", {0, 0}, {1920, 1080}, 1.0}} {}

WindowRecord* Engine::window(std::string_view label) {
  // The search runs from the newest record, so a reused label finds its latest window; closed
  // records stay in the list and are still found.
  for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
    if ((*it)->spec.label == label) return it->get();
  }
  return nullptr;
}

std::vector<std::string> Engine::created_labels() const {
  std::vector<std::string> labels;
  for (const auto& record : records_) labels.push_back(record->spec.label);
  return labels;
}

bool Engine::navigate(std::string_view label, const std::string& url, bool may_hand_off) {
  WindowRecord* record = window(label);
  // With no window or no navigation callback, the navigation is allowed.
  if (!record || !record->host.navigation_starting) return true;
  // The callback is copied first so it stays alive even if the call releases the window's host.
  auto navigation = record->host.navigation_starting;
  return navigation(url, may_hand_off);
}

std::optional<std::filesystem::path> Engine::start_download(std::string_view label, const std::string& url,
                                                            const std::filesystem::path& proposed) {
  WindowRecord* record = window(label);
  if (!record || !record->host.download_starting) return std::nullopt;
  auto starting = record->host.download_starting;
  return starting(url, proposed);
}

void Engine::finish_download(std::string_view label, const std::string& url, std::optional<std::filesystem::path> path,
                             bool success) {
  WindowRecord* record = window(label);
  if (!record || !record->host.download_finished) return;
  auto finished = record->host.download_finished;
  finished(url, std::move(path), success);
}

Reply Engine::call(std::string_view label, IncomingCall incoming) { return *begin_call(label, std::move(incoming)); }

std::shared_ptr<const Reply> Engine::begin_call(std::string_view label, IncomingCall incoming) {
  auto reply = std::make_shared<Reply>();
  WindowRecord* record = window(label);
  if (!record || !record->host.page_call) return reply;
  auto page_call = record->host.page_call;
  // The shared reply outlives this call, so an answer from a posted task still lands; a body that
  // is not JSON leaves a discarded value rather than throwing, and each answer is counted so a
  // second one shows in `answers`.
  page_call(std::move(incoming), [reply](bool ok, std::string text) {
    reply->answered = true;
    ++reply->answers;
    reply->ok = ok;
    reply->value = nlohmann::json::parse(text, nullptr, false);
  });
  return reply;
}

Reply Engine::call(std::string_view label, const std::string& key, const std::string& command, InvokeBody body,
                   const std::string& frame_url) {
  auto address = url::parse(frame_url);
  std::optional<std::string> origin;
  // A frame URL that does not parse leaves the origin empty, which the dispatch treats as opaque.
  if (address) origin = address->origin();
  return call(label, key, command, std::move(body), frame_url, std::move(origin));
}

Reply Engine::call(std::string_view label, const std::string& key, const std::string& command, InvokeBody body,
                   const std::string& frame_url, std::optional<std::string> frame_origin) {
  IncomingCall incoming;
  incoming.key = key;
  incoming.command = command;
  incoming.body = std::move(body);
  incoming.frame_url = frame_url;
  incoming.frame_origin = std::move(frame_origin);
  return call(label, std::move(incoming));
}

std::optional<std::string> Engine::refusal(std::string_view label, const std::string& key, const std::string& command,
                                           const std::string& frame_url, std::optional<std::string> frame_origin) {
  WindowRecord* record = window(label);
  // With no window or no refusal callback, the call is refused as for a closed window.
  if (!record || !record->host.page_call_refusal) return refusal_json(window_closed_text);
  IncomingCall head;
  head.key = key;
  head.command = command;
  head.frame_url = frame_url;
  head.frame_origin = std::move(frame_origin);
  auto refusal_of = record->host.page_call_refusal;
  return refusal_of(head);
}

void Engine::close(std::string_view label) {
  WindowRecord* record = window(label);
  // A second close of the same window does nothing, so the close posted by HeadlessWindow and the
  // closes at the end of run_loop raise the events once.
  if (!record || !record->open) return;
  if (auto event = record->host.window_event) {
    event(WindowEvent{WindowEvent::Kind::CloseRequested, {}, {}});
    // `open` is cleared between the two events, so handlers of CloseRequested still see an open
    // window and handlers of Destroyed do not.
    record->open = false;
    event(WindowEvent{WindowEvent::Kind::Destroyed, {}, {}});
  } else {
    record->open = false;
  }
}

void Engine::resize(std::string_view label, PhysicalSize size) {
  WindowRecord* record = window(label);
  if (!record || !record->open) return;
  record->inner = size;
  if (auto event = record->host.window_event) event(WindowEvent{WindowEvent::Kind::Resized, size, {}});
}

void Engine::move(std::string_view label, PhysicalPosition position) {
  WindowRecord* record = window(label);
  if (!record || !record->open) return;
  record->position = position;
  if (auto event = record->host.window_event) event(WindowEvent{WindowEvent::Kind::Moved, {}, position});
}

void Engine::run_posted() {
  for (;;) {
    // Each batch is taken out under the lock and run without it, so a task may post more; the loop
    // repeats until a batch comes back empty, so those tasks run too.
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(posted_mutex_);
      tasks.swap(posted_);
    }
    if (tasks.empty()) return;
    for (auto& task : tasks) task();
  }
}

bool Engine::run_posted_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    run_posted();
    if (done()) return true;
    std::unique_lock lock(posted_mutex_);
    // The wait ends as soon as a task is posted; at the deadline with nothing posted, the result
    // is done()'s last answer.
    if (!posted_changed_.wait_until(lock, deadline, [this] { return !posted_.empty(); })) return done();
  }
}

Result<void> Engine::init(const std::string& /*program_name*/) {
  if (init_failure) return fail(*init_failure);
  return {};
}

Result<std::unique_ptr<EngineWindow>> Engine::create_window(const EngineWindowSpec& spec, WindowHost host) {
  if (create_failure) return fail(*create_failure);
  auto record = std::make_unique<WindowRecord>();
  record->spec = spec;
  // The stored spec keeps no icon.
  record->spec.icon = nullptr;
  record->inner = {to_physical(spec.inner_size.width, scale), to_physical(spec.inner_size.height, scale)};
  record->decorated = spec.decorations;
  if (spec.center && !monitors.empty()) {
    const Monitor& primary = monitors.front();
    // Centred on the first monitor with zero frame extents, since a headless window has no frame.
    record->position = centred_outer_origin(primary.position, primary.size, record->inner, FrameExtents{});
  }
  record->host = std::move(host);
  records_.push_back(std::move(record));
  return std::make_unique<HeadlessWindow>(*records_.back(), *this);
}

int Engine::run_loop(std::function<void()> on_ready) {
  loop_started_ = true;
  on_ready();
  run_posted();
  if (driver) driver(*this);
  run_posted();
  // The test is done with the windows it left open: the user closes them.
  if (!quit_) {
    for (const auto& label : created_labels()) close(label);
    run_posted();
  }
  // Reached only when even the closes asked for no quit.
  if (!quit_) throw LoopAbandoned{};
  return quit_code_;
}

void Engine::quit_loop(int code) {
  // The first quit decides the code; later calls are ignored.
  if (quit_) return;
  quit_ = true;
  quit_code_ = code;
}

void Engine::post(std::function<void()> task) {
  {
    std::lock_guard lock(posted_mutex_);
    posted_.push_back(std::move(task));
  }
  // Wakes run_posted_until after the lock is released.
  posted_changed_.notify_all();
}

// Thrown rather than exiting, so a test can catch it and read the code.
void Engine::end_process(int code) { throw ProcessEnded{code}; }

}  // namespace velmor::framework::headless
