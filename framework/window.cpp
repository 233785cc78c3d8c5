// The window's operations, which reach the engine only while it is open, and
// the building of a window from its settings.

#include "framework/window.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "framework/detail/app_shared.hpp"
#include "framework/detail/window_wiring.hpp"
#include "framework/engine.hpp"
#include "framework/page_bridge.hpp"

namespace velmor::framework {

// Starts open. The engine window is owned here and is reached only through forward.
Window::Window(AppHandle app, std::string label, std::unique_ptr<EngineWindow> engine)
    : app_(std::move(app)), label_(std::move(label)), engine_(std::move(engine)) {}

Window::~Window() = default;

// Every operation passes through here. Once is_open is false, because the engine reported
// destruction or release ran, the call returns the closed text instead of reaching the engine.
// Params come from the member pointer and Args from the call, so arguments convert as the engine's
// signature needs.
template <class T, class... Params, class... Args>
Result<T> Window::forward(Result<T> (EngineWindow::*operation)(Params...), Args&&... args) {
  if (!is_open()) return fail(std::string(window_closed_text));
  return (engine_.get()->*operation)(std::forward<Args>(args)...);
}

// The const overload for argument-free queries, so the const accessors such as inner_size can
// forward too.
template <class T>
Result<T> Window::forward(Result<T> (EngineWindow::*query)() const) const {
  if (!is_open()) return fail(std::string(window_closed_text));
  return (engine_.get()->*query)();
}

Result<PhysicalSize> Window::inner_size() const { return forward(&EngineWindow::inner_size); }
Result<void> Window::set_inner_size(PhysicalSize size) { return forward(&EngineWindow::set_inner_size, size); }
Result<PhysicalPosition> Window::outer_position() const { return forward(&EngineWindow::outer_position); }
Result<void> Window::set_outer_position(PhysicalPosition position) {
  return forward(&EngineWindow::set_outer_position, position);
}
Result<std::vector<Monitor>> Window::available_monitors() const { return forward(&EngineWindow::available_monitors); }
Result<double> Window::scale_factor() const { return forward(&EngineWindow::scale_factor); }
Result<void> Window::maximize() { return forward(&EngineWindow::maximize); }
Result<void> Window::unmaximize() { return forward(&EngineWindow::unmaximize); }
Result<bool> Window::is_maximized() const { return forward(&EngineWindow::is_maximized); }
Result<bool> Window::is_minimized() const { return forward(&EngineWindow::is_minimized); }
Result<void> Window::set_fullscreen(bool on) { return forward(&EngineWindow::set_fullscreen, on); }
Result<bool> Window::is_fullscreen() const { return forward(&EngineWindow::is_fullscreen); }
Result<void> Window::set_decorations(bool on) { return forward(&EngineWindow::set_decorations, on); }
Result<bool> Window::is_decorated() const { return forward(&EngineWindow::is_decorated); }
Result<bool> Window::is_visible() const { return forward(&EngineWindow::is_visible); }
Result<void> Window::show() { return forward(&EngineWindow::show); }
Result<void> Window::hide() { return forward(&EngineWindow::hide); }
Result<void> Window::set_focus() { return forward(&EngineWindow::set_focus); }
Result<std::string> Window::title() const { return forward(&EngineWindow::title); }
// This only asks. is_open stays true until the engine's Destroyed report marks the window closed
// or release runs.
Result<void> Window::close() { return forward(&EngineWindow::close); }

// Clears open_ before the engine frees its resources, so from this point forward refuses calls
// rather than handing them to an engine window being released.
void Window::release() {
  open_.store(false);
  engine_->release();
}

void Window::on_event(EventListener listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.push_back(std::move(listener));
}

// Copies the list under the lock and calls the copies outside it, so a listener may register
// another listener without deadlocking on listeners_mutex_. One added during delivery hears only
// later events.
void Window::emit(const WindowEvent& event) {
  std::vector<EventListener> listeners;
  {
    std::lock_guard lock(listeners_mutex_);
    listeners = listeners_;
  }
  for (auto& listener : listeners) listener(event);
}

// ASCII only: any other byte, including every non-ASCII UTF-8 byte, fails. For example
// "main/settings" passes, and "main window" fails on the space.
bool is_valid_window_label(std::string_view label) {
  return !label.empty() && std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

// Stores the address as its href text. The rest of the spec keeps WindowSettings' defaults, such
// as the 800 by 600 size, until a setter changes them.
WindowBuilder::WindowBuilder(AppHandle app, std::string label, url::Url remote_url) : app_(std::move(app)) {
  settings_.spec.label = std::move(label);
  settings_.spec.url = remote_url.href();
}

WindowBuilder& WindowBuilder::title(std::string title) {
  settings_.spec.title = std::move(title);
  return *this;
}
WindowBuilder& WindowBuilder::inner_size(double width, double height) {
  settings_.spec.inner_size = {width, height};
  return *this;
}
WindowBuilder& WindowBuilder::min_inner_size(double width, double height) {
  settings_.spec.min_inner_size = LogicalSize{width, height};
  return *this;
}
WindowBuilder& WindowBuilder::center() {
  settings_.spec.center = true;
  return *this;
}
WindowBuilder& WindowBuilder::user_agent(std::string user_agent) {
  settings_.spec.user_agent = std::move(user_agent);
  return *this;
}
WindowBuilder& WindowBuilder::on_navigation(NavigationHandler handler) {
  settings_.navigation = std::make_unique<NavigationHandler>(std::move(handler));
  return *this;
}
// Appended in call order after earlier ones. build later puts the bridge and component scripts in
// front of all of them.
WindowBuilder& WindowBuilder::initialization_script(std::string script) {
  settings_.spec.scripts.push_back(PageScript{std::move(script), true});
  return *this;
}
WindowBuilder& WindowBuilder::on_download(DownloadHandler handler) {
  settings_.download = std::make_shared<DownloadHandler>(std::move(handler));
  return *this;
}

// Checks, in order, the label, that no window already has it, and the UI thread. Then it fills the
// spec, creates the engine window, wraps and registers it, tells the components, and finally
// finishes the engine build.
Result<std::shared_ptr<Window>> WindowBuilder::build() {
  detail::AppShared& shared = app_.shared();
  EngineWindowSpec& spec = settings_.spec;
  const std::string label = spec.label;
  if (!is_valid_window_label(label)) {
    return fail("Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  if (shared.find_window(label)) return fail(fmt::format("a window with label `{}` already exists", label));
  if (!app_.on_ui_thread()) return fail("windows can only be built on the UI thread");

  // Every frame gets the bridge, so that a sub-frame's call is judged by the
  // sub-frame's own origin rather than silently failing. The window's own
  // scripts come last.
  std::vector<PageScript> framework_scripts{PageScript{shared.bridge_script, false}};
  for (const auto& component : shared.components) {
    if (const auto& script = component.script()) {
      framework_scripts.push_back(PageScript{wrap_component_script(script->source), script->main_frame_only});
    }
  }
  spec.scripts.insert(spec.scripts.begin(), std::make_move_iterator(framework_scripts.begin()),
                      std::make_move_iterator(framework_scripts.end()));
  // The spec holds a pointer into the shared context, so the default icon must stay in place at
  // least through create_window.
  if (shared.context.default_window_icon) spec.icon = &*shared.context.default_window_icon;
  spec.data_directory = shared.data_directory();
  spec.own_host = shared.context.own_host;

  // The handlers move into the wiring, which leaves the builder without them.
  const detail::WindowWiring wiring(shared, label, std::move(settings_.navigation), std::move(settings_.download));
  auto created = shared.engine->create_window(spec, wiring.host());
  // Used up, as the handlers are.
  spec.scripts.clear();
  // On failure nothing is registered and no component hears of the window. The engine's error is
  // returned as it stands.
  if (!created) return std::unexpected(std::move(created.error()));
  auto window = std::make_shared<Window>(app_, label, std::move(*created));
  // Attached before the window can be found, so page calls and a Destroyed report reach this
  // Window from the start.
  wiring.attach(window);
  shared.add_window(window);
  // Components hear of the window only after it is registered, so a lookup by label inside their
  // callbacks finds it.
  for (auto& component : shared.components) {
    if (component.window_created_) component.window_created_(app_, *window);
  }
  // Fails only for a window already gone, which its events have reported.
  (void)window->forward(&EngineWindow::finish_build);
  return window;
}

}  // namespace velmor::framework
