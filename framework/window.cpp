#include "framework/window.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "framework/detail/app_shared.hpp"
#include "framework/detail/call_lane.hpp"
#include "framework/engine.hpp"
#include "framework/page_bridge.hpp"
#include "lib/core/try.hpp"

namespace velmor::framework {

Window::Window(AppHandle app, std::string label, std::unique_ptr<EngineWindow> engine)
    : app_(std::move(app)), label_(std::move(label)), engine_(std::move(engine)) {}

Window::~Window() = default;

Result<PhysicalSize> Window::inner_size() const { return engine_->inner_size(); }
Result<void> Window::set_inner_size(PhysicalSize size) { return engine_->set_inner_size(size); }
Result<PhysicalPosition> Window::outer_position() const { return engine_->outer_position(); }
Result<void> Window::set_outer_position(PhysicalPosition position) { return engine_->set_outer_position(position); }
Result<std::vector<Monitor>> Window::available_monitors() const { return engine_->available_monitors(); }
Result<double> Window::scale_factor() const { return engine_->scale_factor(); }
Result<void> Window::maximize() { return engine_->maximize(); }
Result<void> Window::unmaximize() { return engine_->unmaximize(); }
Result<bool> Window::is_maximized() const { return engine_->is_maximized(); }
Result<bool> Window::is_minimized() const { return engine_->is_minimized(); }
Result<void> Window::set_fullscreen(bool on) { return engine_->set_fullscreen(on); }
Result<bool> Window::is_fullscreen() const { return engine_->is_fullscreen(); }
Result<void> Window::set_decorations(bool on) { return engine_->set_decorations(on); }
Result<bool> Window::is_decorated() const { return engine_->is_decorated(); }
Result<bool> Window::is_visible() const { return engine_->is_visible(); }
Result<void> Window::show() { return engine_->show(); }
Result<void> Window::hide() { return engine_->hide(); }
Result<void> Window::set_focus() { return engine_->set_focus(); }
Result<std::string> Window::title() const { return engine_->title(); }
Result<void> Window::close() { return engine_->close(); }

void Window::on_event(EventListener listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.push_back(std::move(listener));
}

void Window::emit(const WindowEvent& event) {
  std::vector<EventListener> listeners;
  {
    std::lock_guard lock(listeners_mutex_);
    listeners = listeners_;
  }
  for (auto& listener : listeners) listener(event);
}

bool is_valid_window_label(std::string_view label) {
  return !label.empty() && std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

WindowBuilder::WindowBuilder(AppHandle app, std::string label, url::Url remote_url) : app_(std::move(app)) {
  settings_.label = std::move(label);
  settings_.url = std::move(remote_url);
}

WindowBuilder& WindowBuilder::title(std::string title) {
  settings_.title = std::move(title);
  return *this;
}
WindowBuilder& WindowBuilder::inner_size(double width, double height) {
  settings_.inner_size = {width, height};
  return *this;
}
WindowBuilder& WindowBuilder::min_inner_size(double width, double height) {
  settings_.min_inner_size = LogicalSize{width, height};
  return *this;
}
WindowBuilder& WindowBuilder::center() {
  settings_.center = true;
  return *this;
}
WindowBuilder& WindowBuilder::user_agent(std::string user_agent) {
  settings_.user_agent = std::move(user_agent);
  return *this;
}
WindowBuilder& WindowBuilder::on_navigation(NavigationHandler handler) {
  settings_.navigation = std::make_unique<NavigationHandler>(std::move(handler));
  return *this;
}
WindowBuilder& WindowBuilder::initialization_script(std::string script) {
  settings_.main_frame_scripts.push_back(std::move(script));
  return *this;
}
WindowBuilder& WindowBuilder::on_download(DownloadHandler handler) {
  settings_.download = std::make_shared<DownloadHandler>(std::move(handler));
  return *this;
}

Result<std::shared_ptr<Window>> WindowBuilder::build() {
  detail::AppShared& shared = app_.shared();
  const std::string label = settings_.label;
  if (!is_valid_window_label(label)) {
    return fail("Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  if (shared.find_window(label)) return fail(fmt::format("a window with label `{}` already exists", label));
  if (!app_.on_ui_thread()) return fail("windows can only be built on the UI thread");

  EngineWindowSpec spec;
  spec.label = label;
  spec.url = settings_.url.href();
  spec.title = settings_.title;
  spec.inner_size = settings_.inner_size;
  spec.min_inner_size = settings_.min_inner_size;
  spec.center = settings_.center;
  spec.resizable = settings_.resizable;
  spec.decorations = settings_.decorations;
  spec.visible = settings_.visible;
  spec.focused = settings_.focused;
  spec.user_agent = settings_.user_agent;
  // Every frame gets the bridge, so that a sub-frame's call is judged by the
  // sub-frame's own origin rather than silently failing.
  spec.scripts.push_back(PageScript{shared.bridge_script, false});
  for (const auto& component : shared.components) {
    if (const auto& script = component.script()) {
      spec.scripts.push_back(PageScript{wrap_component_script(script->source), script->main_frame_only});
    }
  }
  for (auto& script : settings_.main_frame_scripts) spec.scripts.push_back(PageScript{std::move(script), true});
  settings_.main_frame_scripts.clear();
  if (shared.context.default_window_icon) spec.icon = &*shared.context.default_window_icon;
  spec.data_directory = shared.data_directory();
  spec.own_host = shared.context.own_host;

  std::weak_ptr<detail::AppShared> weak = shared.shared_from_this();
  std::shared_ptr<NavigationHandler> navigation = std::move(settings_.navigation);
  std::shared_ptr<DownloadHandler> download = std::move(settings_.download);
  WindowHost host;
  host.navigation_starting = [weak, label, navigation](const std::string& url, bool may_hand_off) {
    auto app = weak.lock();
    return !app || app->navigation_starting(label, url, navigation, may_hand_off);
  };
  host.download_starting = [weak, label,
                            download](const std::string& url,
                                      const std::filesystem::path& proposed) -> std::optional<std::filesystem::path> {
    auto app = weak.lock();
    if (!app) return std::nullopt;
    return app->download_starting(label, url, proposed, download);
  };
  host.download_finished = [weak, label, download](const std::string& url, std::optional<std::filesystem::path> path,
                                                   bool success) {
    if (auto app = weak.lock()) app->download_finished(label, url, std::move(path), success, download);
  };
  auto lane = std::make_shared<detail::CallLane>(weak, label);
  host.page_call = [lane](IncomingCall call, std::function<void(bool, std::string)> send) {
    lane->receive(std::move(call), std::move(send));
  };
  host.page_call_refusal = [weak, label](const IncomingCall& head) -> std::optional<std::string> {
    auto app = weak.lock();
    if (!app) return nlohmann::json(window_closed_text).dump();
    auto refusal = app->refusal(label, head);
    if (!refusal) return std::nullopt;
    return nlohmann::json(*refusal).dump();
  };
  host.window_event = [weak, label](const WindowEvent& event) {
    if (auto app = weak.lock()) app->window_event(label, event);
  };
  navigation.reset();
  download.reset();

  VELMOR_TRY(engine_window, shared.engine->create_window(spec, std::move(host)));
  auto window = std::make_shared<Window>(app_, label, std::move(engine_window));
  lane->attach(window);
  lane.reset();
  shared.add_window(window);
  for (auto& component : shared.components) {
    if (component.window_created_) component.window_created_(app_, *window);
  }
  // Fails only for a window already gone, which its events have reported.
  (void)window->engine().finish_build();
  return window;
}

}  // namespace velmor::framework
