/*
 * Queues each page call with a rising id and delivers calls only from the front, and only once the
 * front entry is ready. A small JSON text is parsed in place. A large one is parsed on a
 * background worker, whose result is posted back to the UI thread and matched by id, so the calls
 * behind it stay queued until then. Delivery refuses a call that is malformed, whose application
 * is gone, or that waited while its window changed; every other call goes to the application's
 * dispatch.
 */
#include "framework/detail/call_lane.hpp"

#include <utility>

#include "framework/detail/app_shared.hpp"
#include "lib/json/reader.hpp"

namespace velmor::framework::detail {

using velmor::json::read_json;

CallLane::CallLane(std::weak_ptr<AppShared> app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}

// The queue is swapped out first, so it is already empty while the refusal callbacks run.
CallLane::~CallLane() {
  std::deque<Entry> left;
  left.swap(entries_);
  for (auto& entry : left) {
    if (entry.send) entry.send(false, refusal_json(window_closed_text));
  }
}

void CallLane::attach(std::weak_ptr<Window> window) { window_ = std::move(window); }

void CallLane::receive(IncomingCall call, Send send) {
  Entry entry{next_id_++, std::move(call), std::move(send)};
  // A call counts as having waited whenever anything is ahead of it in the queue.
  entry.waited = !entries_.empty();
  std::optional<JsonText> text = std::move(entry.call.json_text);
  entry.call.json_text.reset();
  // Example: a 70,000-byte text is at least 65,536, so it goes to a worker. The entry stays
  // unready and is marked waited, because its turn comes only after the read.
  if (text && text->text.size() >= worker_read_from) {
    const std::uint64_t id = entry.id;
    entry.waited = true;
    entries_.push_back(std::move(entry));
    read_on_worker(id, std::move(*text));
    return;
  }
  if (text) {
    auto args = read_json(text->text);
    text.reset();
    if (args) {
      entry.call.body = std::move(*args);
    } else {
      entry.malformed = true;
    }
  }
  entry.ready = true;
  entries_.push_back(std::move(entry));
  drain();
}

void CallLane::read_on_worker(std::uint64_t id, JsonText text) {
  auto app = app_.lock();
  // With the application gone, the entry stays unready until the lane's destructor refuses it.
  if (!app) return;
  std::weak_ptr<CallLane> lane = weak_from_this();
  std::shared_ptr<Engine> engine = app->engine;
  (void)app->handle().background().spawn([lane, id, engine, text = std::move(text)]() mutable {
    auto args = read_json(text.text);
    // Resetting the text lets the engine's buffer go on the worker thread.
    text = JsonText{};
    engine->post([lane, id, args = std::move(args)]() mutable {
      // The lane is held weakly; if it is gone by then, the parse result is dropped.
      if (auto self = lane.lock()) self->take_read(id, std::move(args));
    });
  });
}

// An id that is no longer queued is ignored; the queue is still drained.
void CallLane::take_read(std::uint64_t id, std::optional<nlohmann::json> args) {
  for (auto& entry : entries_) {
    if (entry.id != id) continue;
    if (args) {
      entry.call.body = std::move(*args);
    } else {
      entry.malformed = true;
    }
    entry.ready = true;
    break;
  }
  drain();
}

void CallLane::drain() {
  // A command may close the window, and so release this lane.
  std::shared_ptr<CallLane> keep = shared_from_this();
  // An unready front entry holds back every later call, which keeps arrival order.
  while (!entries_.empty() && entries_.front().ready) {
    Entry entry = std::move(entries_.front());
    entries_.pop_front();
    deliver(std::move(entry));
  }
}

void CallLane::deliver(Entry entry) {
  if (entry.malformed) {
    entry.send(false, refusal_json(malformed_call_text));
    return;
  }
  auto app = app_.lock();
  if (!app) {
    entry.send(false, refusal_json(window_closed_text));
    return;
  }
  if (entry.waited) {
    auto window = window_.lock();
    // Refused when no window has the label any more, or when the label now belongs to a different
    // window than the one attached.
    if (!window || app->find_window(label_) != window) {
      entry.send(false, refusal_json(window_closed_text));
      return;
    }
  }
  app->dispatch(label_, std::move(entry.call), std::move(entry.send));
}

}  // namespace velmor::framework::detail
