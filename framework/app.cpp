#include "framework/app.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "framework/builtin_commands.hpp"
#include "framework/detail/app_shared.hpp"
#include "framework/page_bridge.hpp"
#include "lib/core/panic.hpp"

namespace velmor::framework {

namespace {

// The debug form of a text: quoted, with quote, backslash and control characters escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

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

// ---- AppHandle

AppHandle::AppHandle(std::shared_ptr<detail::AppShared> shared) : shared_(std::move(shared)) {}

void AppHandle::missing_state(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  velmor::panic(fmt::format("state not managed for field `{}`; call manage() before using it", name));
}

StateStore& AppHandle::states() const { return shared_->states; }
const FrameworkContext& AppHandle::context() const { return shared_->context; }

nlohmann::json AppHandle::component_config(std::string_view name) const {
  const auto& settings = shared_->context.component_settings;
  if (settings.is_object()) {
    auto it = settings.find(std::string(name));
    if (it != settings.end()) return *it;
  }
  return nullptr;
}

std::shared_ptr<Window> AppHandle::get_window(std::string_view label) const { return shared_->find_window(label); }

std::vector<std::shared_ptr<Window>> AppHandle::windows() const {
  std::lock_guard lock(shared_->windows_mutex);
  return shared_->windows;
}

bool AppHandle::on_ui_thread() const {
  std::lock_guard lock(shared_->loop_mutex);
  return shared_->ui_thread && *shared_->ui_thread == std::this_thread::get_id();
}

void AppHandle::run_on_ui_thread(std::function<void()> task) const {
  if (on_ui_thread()) {
    task();
  } else {
    shared_->engine->post(std::move(task));
  }
}

void AppHandle::exit(int code) const {
  run_on_ui_thread([shared = shared_, code] { shared->request_exit(code); });
}

void AppHandle::cleanup_before_exit() const {
  for (const auto& window : windows()) {
    shared_->engine->post([window] { (void)window->hide(); });
  }
}

void AppHandle::end_process(int code) const {
  shared_->engine->end_process(code);
  std::abort();
}

BackgroundRuntime& AppHandle::background() const {
  std::call_once(shared_->background_once, [this] { shared_->background = std::make_unique<BackgroundRuntime>(); });
  return *shared_->background;
}

// ---- AppShared

namespace detail {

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
                                    const std::shared_ptr<NavigationHandler>& handler) {
  auto url = url::parse(url_text);
  if (!url) return true;
  if (handler && *handler && !(*handler)(*url)) return false;
  auto window = find_window(label);
  if (!window) return true;
  for (auto& component : components) {
    if (component.navigation_ && !component.navigation_(*window, *url)) return false;
  }
  return true;
}

std::optional<std::filesystem::path> AppShared::download_starting(const std::string& label,
                                                                  const std::string& url_text,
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

void AppShared::dispatch(const std::string& label, IncomingCall call, std::function<void(bool, std::string)> send) {
  CallReply reply(std::move(send));
  if (call.key != key) {
    reply.reject("invalid page bridge key");
    return;
  }
  auto caller = url::parse(call.frame_url);
  auto origin = caller_origin(call.frame_origin);
  if (!caller || !origin) {
    reply.reject(not_allowed(call.command));
    return;
  }
  // One webview per window: both carry the window's label.
  const std::string& window_label = label;
  const std::string& webview_label = label;
  if (!context.access_test) {
    reply.reject(not_allowed(call.command));
    return;
  }
  if (auto allowed = context.access_test(call.command, webview_label, window_label, *origin); !allowed) {
    reply.reject(allowed.error().text);
    return;
  }

  PageCall page_call{call.command, call.command, std::move(call.body), window_label, webview_label,
                     std::move(*caller), handle(), reply};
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

}  // namespace detail

// ---- App, Builder, run

App::App(std::shared_ptr<detail::AppShared> shared) : shared_(std::move(shared)) {}
AppHandle App::handle() const { return AppHandle(shared_); }
void App::discard() {
  if (shared_) shared_->shutdown();
  shared_.reset();
}

Builder::Builder()
    : command_handler_([](PageCall&) { return false; }),
      setup_([](AppHandle&) -> Result<void> { return {}; }),
      key_(make_bridge_key()) {}

Builder& Builder::component(Component component) {
  for (const auto& existing : components_) {
    if (existing.name() == component.name()) {
      velmor::panic(fmt::format("valid plugin names must be unique: `{}` is registered twice", component.name()));
    }
  }
  components_.push_back(std::move(component));
  return *this;
}

Builder& Builder::command_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

Result<App> Builder::build(FrameworkContext context, std::shared_ptr<Engine> engine) && {
  if (!engine) return fail("Runtime(\"no engine\")");
  if (auto started = engine->init(); !started) {
    return fail("Runtime(" + debug_quoted(started.error().text) + ")");
  }
  auto shared = std::make_shared<detail::AppShared>();
  shared->engine = std::move(engine);
  shared->context = std::move(context);
  shared->command_handler = std::move(command_handler_);
  shared->setup = std::move(setup_);
  shared->key = key_;
  shared->bridge_script = bridge_script(key_, "linux");
  shared->components = std::move(components_);

  AppHandle app(shared);
  for (auto& initialise : shared->context.initial_state) initialise(app);
  shared->context.initial_state.clear();
  for (auto& initialise : state_) initialise(app);
  for (auto& component : shared->components) {
    if (!component.setup_) continue;
    nlohmann::json config = app.component_config(component.name());
    if (auto ready = component.setup_(app, config); !ready) {
      std::string error = "PluginInitialization(" + debug_quoted(component.name()) + ", " +
                          debug_quoted(ready.error().text) + ")";
      shared->shutdown();
      return fail(std::move(error));
    }
  }
  return App(std::move(shared));
}

void run(App app) {
  std::shared_ptr<detail::AppShared> shared = std::move(app.shared_);
  {
    std::lock_guard lock(shared->loop_mutex);
    shared->ui_thread = std::this_thread::get_id();
  }
  int code = shared->engine->run_loop([&shared] { shared->on_ready(); });
  shared->emit_run_event({RunEvent::Kind::Exit, code});
  std::shared_ptr<Engine> engine = shared->engine;
  shared->shutdown();
  shared.reset();
  engine->end_process(code);
  std::abort();
}

}  // namespace velmor::framework
