#include "framework/detail/app_shared.hpp"

#include <utility>

#include <fmt/format.h>

#include "framework/builtin_commands.hpp"
#include "lib/core/panic.hpp"
#include "platform/folders.hpp"

namespace velmor::framework::detail {

namespace {

// The frame's origin as the access test takes it; nothing for an opaque one.
std::optional<url::Url> caller_origin(const std::optional<std::string>& serialised) {
  if (!serialised || *serialised == "null") return std::nullopt;
  auto parsed = url::parse(*serialised);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::string not_allowed(std::string_view key) { return fmt::format("Command {} not allowed by ACL", key); }
std::string not_found(std::string_view key) { return fmt::format("Command {} not found", key); }

}  // namespace

std::filesystem::path local_data_directory(const std::string& identifier) {
  auto base = platform::known_folder(platform::KnownFolder::LocalAppData);
  if (!base || identifier.empty()) return {};
  return *base / identifier;
}

std::shared_ptr<Window> AppShared::find_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex);
  for (const auto& window : windows) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

void AppShared::add_window(std::shared_ptr<Window> window) {
  std::lock_guard lock(windows_mutex);
  windows.push_back(std::move(window));
}

void AppShared::remove_window(std::string_view label) {
  std::shared_ptr<Window> gone;
  bool last = false;
  {
    std::lock_guard lock(windows_mutex);
    for (auto it = windows.begin(); it != windows.end(); ++it) {
      if ((*it)->label() == label) {
        gone = *it;
        windows.erase(it);
        last = windows.empty();
        break;
      }
    }
  }
  if (!gone) return;
  gone->engine().release();
  if (last) request_exit(0);
}

void AppShared::emit_run_event(const RunEvent& event) {
  AppHandle app = handle();
  for (auto& component : components) {
    if (component.run_event_) component.run_event_(app, event);
  }
}

void AppShared::request_exit(int code) {
  {
    std::lock_guard lock(loop_mutex);
    if (exit_requested) return;
    exit_requested = true;
  }
  emit_run_event({RunEvent::Kind::ExitRequested, code});
  engine->quit_loop(code);
}

void AppShared::on_ready() {
  std::optional<SetupStep> step;
  {
    std::lock_guard lock(setup_mutex);
    step.swap(setup);
  }
  if (step && *step) {
    AppHandle app = handle();
    auto outcome = (*step)(app);
    step.reset();
    if (!outcome) velmor::panic(std::string(setup_failure_prefix) + outcome.error().text);
  }
  emit_run_event({RunEvent::Kind::Ready, 0});
}

bool AppShared::navigation_starting(const std::string& label, const std::string& url_text,
                                    const std::shared_ptr<NavigationHandler>& handler, bool may_hand_off) {
  auto url = url::parse(url_text);
  if (!url) return true;
  struct Scope {
    bool& flag;
    bool before;
    ~Scope() { flag = before; }
  } scope{navigation_may_hand_off, std::exchange(navigation_may_hand_off, may_hand_off)};
  if (handler && *handler && !(*handler)(*url)) return false;
  auto window = find_window(label);
  if (!window) return true;
  for (auto& component : components) {
    if (component.navigation_ && !component.navigation_(*window, *url)) return false;
  }
  return true;
}

std::optional<std::filesystem::path> AppShared::download_starting(const std::string& label, const std::string& url_text,
                                                                  const std::filesystem::path& proposed,
                                                                  const std::shared_ptr<DownloadHandler>& handler) {
  auto url = url::parse(url_text);
  if (!url) return std::nullopt;
  auto window = find_window(label);
  if (!window) return std::nullopt;
  WebviewDownloadEvent event{WebviewDownloadEvent::Starting{std::move(*url), proposed}};
  if (handler && *handler && !(*handler)(window, event)) return std::nullopt;
  return std::get<WebviewDownloadEvent::Starting>(event.event).destination;
}

void AppShared::download_finished(const std::string& label, const std::string& url_text,
                                  std::optional<std::filesystem::path> path, bool success,
                                  const std::shared_ptr<DownloadHandler>& handler) {
  auto url = url::parse(url_text);
  if (!url) return;
  auto window = find_window(label);
  if (!window) return;
  WebviewDownloadEvent event{WebviewDownloadEvent::Finished{std::move(*url), std::move(path), success}};
  if (handler && *handler) (void)(*handler)(window, event);
}

std::optional<std::string> AppShared::refusal(const std::string& label, const IncomingCall& call) const {
  if (call.key != key) return "invalid page bridge key";
  auto caller = url::parse(call.frame_url);
  auto origin = caller_origin(call.frame_origin);
  if (!caller || !origin || !context.access_test) return not_allowed(call.command);
  // One webview per window: both carry the window's label.
  if (auto allowed = context.access_test(call.command, label, label, *origin); !allowed) return allowed.error().text;
  return std::nullopt;
}

void AppShared::dispatch(const std::string& label, IncomingCall call, std::function<void(bool, std::string)> send) {
  CallReply reply(std::move(send));
  if (auto refused = refusal(label, call)) {
    reply.reject(*refused);
    return;
  }
  auto caller = url::parse(call.frame_url);
  const std::string& window_label = label;
  const std::string& webview_label = label;

  PageCall page_call{call.command, call.command, std::move(call.body), window_label, webview_label, std::move(*caller),
                     handle(),     reply};
  const CommandHandler* target = &command_handler;
  constexpr std::string_view prefix = "plugin:";
  if (page_call.key.starts_with(prefix)) {
    target = nullptr;
    std::string_view rest = std::string_view(page_call.key).substr(prefix.size());
    if (auto bar = rest.find('|'); bar != std::string_view::npos) {
      std::string_view name = rest.substr(0, bar);
      if (name == builtin_app_set) {
        page_call.command = std::string(rest.substr(bar + 1));
        if (!app_command(context, page_call)) reply.reject(not_found(page_call.key));
        return;
      }
      for (auto& component : components) {
        if (component.name() == name && component.command_) {
          target = &component.command_;
          page_call.command = std::string(rest.substr(bar + 1));
          break;
        }
      }
    }
  }
  bool handled = target && *target && (*target)(page_call);
  if (!handled && !reply.answered()) reply.reject(not_found(page_call.key));
}

void AppShared::window_event(const std::string& label, const WindowEvent& event) {
  auto window = find_window(label);
  if (!window) return;
  window->emit(event);
  if (event.kind == WindowEvent::Kind::Destroyed) remove_window(label);
}

std::filesystem::path AppShared::data_directory() const { return local_data_directory(context.identifier); }

void AppShared::shutdown() {
  std::vector<std::shared_ptr<Window>> gone;
  {
    std::lock_guard lock(windows_mutex);
    gone.swap(windows);
  }
  for (auto& window : gone) window->engine().release();
  gone.clear();
  components.clear();
  command_handler = nullptr;
  {
    std::lock_guard lock(setup_mutex);
    setup.reset();
  }
  states.clear();
}

}  // namespace velmor::framework::detail
