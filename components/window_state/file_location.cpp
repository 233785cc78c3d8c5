#include "components/window_state/file_location.hpp"

#include "platform/folders.hpp"
#include "velmor/build_settings.hpp"

namespace velmor::window_state {

std::optional<std::filesystem::path> roaming_app_folder() {
  auto roaming = platform::known_folder(platform::KnownFolder::RoamingAppData);
  if (!roaming) return std::nullopt;
  return *roaming / std::filesystem::path(std::string(build::identifier));
}

}  // namespace velmor::window_state
