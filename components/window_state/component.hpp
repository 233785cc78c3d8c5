#pragma once

#include <memory>

#include "components/window_state/file_location.hpp"
#include "components/window_state/window_state.hpp"
#include "framework/component.hpp"
#include "framework/window.hpp"

namespace velmor::window_state {

inline constexpr std::string_view component_name = "window-state";

// The framework's window seen through the component's window interface.
class FrameworkWindow final : public WindowOps {
 public:
  explicit FrameworkWindow(framework::Window& window) : window_(window) {}

  Result<PhysicalSize> inner_size() override;
  Result<PhysicalPosition> outer_position() override;
  Result<std::vector<MonitorRect>> monitors() override;
  Result<bool> is_maximized() override { return window_.is_maximized(); }
  Result<bool> is_minimized() override { return window_.is_minimized(); }
  Result<bool> is_fullscreen() override { return window_.is_fullscreen(); }
  Result<bool> is_decorated() override { return window_.is_decorated(); }
  Result<bool> is_visible() override { return window_.is_visible(); }
  Result<void> set_decorations(bool on) override { return window_.set_decorations(on); }
  Result<void> set_outer_position(PhysicalPosition where) override;
  Result<void> set_inner_size(PhysicalSize size) override;
  Result<void> maximize() override { return window_.maximize(); }
  Result<void> set_fullscreen(bool on) override { return window_.set_fullscreen(on); }
  Result<void> show() override { return window_.show(); }
  Result<void> set_focus() override { return window_.set_focus(); }

 private:
  framework::Window& window_;
};

// The component's state as the framework manages it.
struct ManagedWindowState {
  std::shared_ptr<WindowStateStore> store;
};

// The component "window-state": reads the file while the application is
// built, restores each window as it is built and follows it, captures on a
// close request and saves on the exit report. Its store is managed state.
framework::Component window_state_component(Settings settings = {}, FolderLocator app_folder = roaming_app_folder);

}  // namespace velmor::window_state
