#pragma once

// The wiring of one window's engine reports (navigations, downloads, page
// calls, window events) to the application; framework-internal.

#include <memory>
#include <string>

#include "framework/engine.hpp"
#include "framework/window.hpp"

namespace velmor::framework::detail {

struct AppShared;
class CallLane;

// The reports hold the application weakly: once it is gone, navigations
// proceed, downloads are cancelled and calls are refused as closed.
class WindowWiring {
 public:
  WindowWiring(AppShared& app, std::string label, std::shared_ptr<NavigationHandler> navigation,
               std::shared_ptr<DownloadHandler> download);

  // What the engine window is created with.
  WindowHost host() const;
  // The window the reports are for, once it is built.
  void attach(const std::shared_ptr<Window>& window) const;

 private:
  std::weak_ptr<AppShared> app_;
  std::string label_;
  std::shared_ptr<NavigationHandler> navigation_;
  std::shared_ptr<DownloadHandler> download_;
  std::shared_ptr<CallLane> lane_;
  // Shared with the host's reports, which learn the window only once it is built.
  std::shared_ptr<std::weak_ptr<Window>> window_;
};

}  // namespace velmor::framework::detail
