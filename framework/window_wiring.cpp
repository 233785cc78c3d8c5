// The engine's reports for a window, as the application answers them:
// navigations, downloads, window events, and the hand-over of page calls to
// the window's call lane.

#include "framework/detail/window_wiring.hpp"

#include <utility>

#include "framework/detail/app_shared.hpp"
#include "framework/detail/call_lane.hpp"

namespace velmor::framework::detail {

// The call lane and the weak window slot are shared pointers copied into host's closures. That
// lets attach, which runs only after the engine window exists, reach closures already handed to
// the engine.
WindowWiring::WindowWiring(AppShared& app, std::string label, std::shared_ptr<NavigationHandler> navigation,
                           std::shared_ptr<DownloadHandler> download)
    : app_(app.weak_from_this()), label_(std::move(label)), navigation_(std::move(navigation)),
      download_(std::move(download)), lane_(std::make_shared<CallLane>(app_, label_)),
      window_(std::make_shared<std::weak_ptr<Window>>()) {}

// Each closure holds the application weakly. Once it is gone, navigations proceed, downloads
// starting get no destination, finished ones are dropped, and page calls are refused with the
// closed text.
WindowHost WindowWiring::host() const {
  WindowHost host;
  host.navigation_starting = [weak = app_, label = label_, navigation = navigation_](const std::string& url,
                                                                                     bool may_hand_off) {
    auto app = weak.lock();
    return !app || app->navigation_starting(label, url, navigation, may_hand_off);
  };
  host.download_starting = [weak = app_, label = label_, download = download_](
                               const std::string& url,
                               const std::filesystem::path& proposed) -> std::optional<std::filesystem::path> {
    auto app = weak.lock();
    if (!app) return std::nullopt;
    return app->download_starting(label, url, proposed, download);
  };
  host.download_finished = [weak = app_, label = label_, download = download_](
                               const std::string& url, std::optional<std::filesystem::path> path, bool success) {
    if (auto app = weak.lock()) app->download_finished(label, url, std::move(path), success, download);
  };
  host.page_call = [lane = lane_](IncomingCall call, std::function<void(bool, std::string)> send) {
    lane->receive(std::move(call), std::move(send));
  };
  // nullopt lets the call through. Otherwise the refusal text goes back wrapped as JSON.
  host.page_call_refusal = [weak = app_, label = label_](const IncomingCall& head) -> std::optional<std::string> {
    auto app = weak.lock();
    if (!app) return refusal_json(window_closed_text);
    auto refusal = app->refusal(label, head);
    if (!refusal) return std::nullopt;
    return refusal_json(*refusal);
  };
  host.window_event = [weak = app_, label = label_, window = window_](const WindowEvent& event) {
    // Before anyone hears of it, so that no listener reaches the engine for
    // a window it no longer has.
    if (event.kind == WindowEvent::Kind::Destroyed) {
      if (auto destroyed = window->lock()) destroyed->mark_closed();
    }
    if (auto app = weak.lock()) app->window_event(label, event);
  };
  return host;
}

// Until this runs window_ is empty, and a Destroyed report then cannot mark the window closed
// before its listeners run.
void WindowWiring::attach(const std::shared_ptr<Window>& window) const {
  lane_->attach(window);
  *window_ = window;
}

// A text that does not parse lets the navigation proceed. The window's own handler is asked first,
// then each component in order, and the first false stops it. Without a registered window the
// components are skipped and the answer is true.
bool AppShared::navigation_starting(const std::string& label, const std::string& url_text,
                                    const std::shared_ptr<NavigationHandler>& handler, bool may_hand_off) {
  auto url = url::parse(url_text);
  if (!url) return true;
  // Restores navigation_may_hand_off on every return. Handlers see the engine's may_hand_off only
  // during this call, and a nested call leaves the outer value intact.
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

// Returns the destination the handler left in the event, which starts as the engine's proposal. It
// returns nullopt for an unparsable address, an unknown window, or a handler that answers false.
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

// Listeners hear Destroyed while the window is still registered. It is removed only afterwards, so
// a listener can still find it by label.
void AppShared::window_event(const std::string& label, const WindowEvent& event) {
  auto window = find_window(label);
  if (!window) return;
  window->emit(event);
  if (event.kind == WindowEvent::Kind::Destroyed) remove_window(label);
}

}  // namespace velmor::framework::detail
