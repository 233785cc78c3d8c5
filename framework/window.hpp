#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/engine.hpp"
#include "framework/types.hpp"
#include "lib/core/error.hpp"
#include "lib/url/url.hpp"

namespace velmor::framework {

namespace detail {
struct AppShared;
class WindowWiring;
}  // namespace detail

// One webview download event: starting (the handler may replace the
// destination) or finished.
struct WebviewDownloadEvent {
  struct Starting {
    url::Url url;
    std::filesystem::path destination;  // on entry: the engine's proposal
  };
  struct Finished {
    url::Url url;
    std::optional<std::filesystem::path> path;  // present exactly when completed
    bool success = false;
  };
  std::variant<Starting, Finished> event;
};

// A window with its one webview (both carry the same label). The framework
// keeps it while it is open; every operation can fail (the window is gone,
// the engine refuses). Sizes and positions are physical pixels. Once the
// window is destroyed or released, every operation fails with "the window is
// closed" before it reaches the engine, so an engine never sees a call for a
// window it no longer has.
class Window : public std::enable_shared_from_this<Window> {
 public:
  using EventListener = std::function<void(const WindowEvent&)>;

  Window(AppHandle app, std::string label, std::unique_ptr<EngineWindow> engine);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  AppHandle app() const { return app_; }

  Result<PhysicalSize> inner_size() const;
  Result<void> set_inner_size(PhysicalSize size);
  Result<PhysicalPosition> outer_position() const;
  Result<void> set_outer_position(PhysicalPosition position);
  Result<std::vector<Monitor>> available_monitors() const;
  Result<double> scale_factor() const;
  Result<void> maximize();
  Result<void> unmaximize();
  Result<bool> is_maximized() const;
  Result<bool> is_minimized() const;
  Result<void> set_fullscreen(bool on);
  Result<bool> is_fullscreen() const;
  Result<void> set_decorations(bool on);
  Result<bool> is_decorated() const;
  Result<bool> is_visible() const;
  Result<void> show();
  Result<void> hide();
  Result<void> set_focus();
  Result<std::string> title() const;
  // Asks the window to close, as its close button does.
  Result<void> close();

  // Resized / moved / close requested / destroyed, on the UI thread.
  void on_event(EventListener listener);

  // Engine side: delivers an event to the listeners.
  void emit(const WindowEvent& event);
  // False from the moment the engine reports the window destroyed, or the
  // framework releases it.
  bool is_open() const { return open_.load(); }

 private:
  friend struct detail::AppShared;
  friend class detail::WindowWiring;
  friend class WindowBuilder;

  // The engine has destroyed the window (its report follows).
  void mark_closed() { open_.store(false); }
  // The webview's resources go; the window is closed from here on.
  void release();

  template <class T, class... Params, class... Args>
  Result<T> forward(Result<T> (EngineWindow::*operation)(Params...), Args&&... args);
  template <class T>
  Result<T> forward(Result<T> (EngineWindow::*query)() const) const;

  AppHandle app_;
  std::string label_;
  std::unique_ptr<EngineWindow> engine_;
  std::atomic<bool> open_{true};
  mutable std::mutex listeners_mutex_;
  std::vector<EventListener> listeners_;
};

// Answers whether a top-level navigation may proceed.
using NavigationHandler = std::function<bool(const url::Url& url)>;
// For a starting download, true lets it go to `destination`, false cancels it;
// for a finished one the answer is ignored.
using DownloadHandler = std::function<bool(std::shared_ptr<Window> webview, WebviewDownloadEvent& event)>;

// Everything a window is built from; logical pixels. `spec` gets the
// framework's scripts ahead of the window's own, the icon, the profile folder
// and the own host when the window is built.
struct WindowSettings {
  WindowSettings() {
    spec.title = "Velmor";
    spec.inner_size = {800, 600};
  }
  EngineWindowSpec spec;
  std::unique_ptr<NavigationHandler> navigation;
  std::shared_ptr<DownloadHandler> download;
};

class WindowBuilder {
 public:
  WindowBuilder(AppHandle app, std::string label, url::Url remote_url);

  WindowBuilder& title(std::string title);
  WindowBuilder& inner_size(double width, double height);
  WindowBuilder& min_inner_size(double width, double height);
  WindowBuilder& center();
  WindowBuilder& user_agent(std::string user_agent);
  WindowBuilder& on_navigation(NavigationHandler handler);
  // A document-start script for the main frame only.
  WindowBuilder& initialization_script(std::string script);
  WindowBuilder& on_download(DownloadHandler handler);

  // Creates the window and its webview on the UI thread, attaches it to the
  // application and tells the components before returning.
  Result<std::shared_ptr<Window>> build();

 private:
  AppHandle app_;
  WindowSettings settings_;
};

// Label rule: alphanumeric, "-", "/", ":" and "_".
bool is_valid_window_label(std::string_view label);

}  // namespace velmor::framework
