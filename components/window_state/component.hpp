#pragma once

#include <memory>

#include "components/window_state/file_location.hpp"
#include "components/window_state/window_state.hpp"
#include "framework/component.hpp"
#include "framework/window.hpp"

namespace velmor::window_state {

inline constexpr std::string_view component_name = "window-state";

// The component's state as the framework manages it.
struct ManagedWindowState {
  std::shared_ptr<WindowStateStore> store;
};

// The component "window-state": reads the file while the application is
// built, restores each window as it is built and follows it, captures on a
// close request and saves on the exit report. Its store is managed state.
framework::Component window_state_component(Settings settings = {}, FolderLocator app_folder = roaming_app_folder);

}  // namespace velmor::window_state
