/*
 * Gives the default folder for the window-state file: the roaming application-data folder joined
 * with the build identifier, or nothing when the system lookup fails.
 */
#include "components/window_state/file_location.hpp"

#include "platform/folders.hpp"
#include "platform/path_text.hpp"
#include "velmor/build_settings.hpp"

namespace velmor::window_state {

std::optional<std::filesystem::path> roaming_app_folder() {
  auto roaming = platform::known_folder(platform::KnownFolder::RoamingAppData);
  if (!roaming) return std::nullopt;
  return *roaming / platform::path_from_utf8(build::identifier);
}

}  // namespace velmor::window_state
