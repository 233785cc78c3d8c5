#pragma once

#include <filesystem>
#include <optional>

namespace velmor::window_state {

// The user's roaming application-data folder joined with the application
// identifier; absent when the system cannot name the roaming folder.
std::optional<std::filesystem::path> roaming_app_folder();

}  // namespace velmor::window_state
