#include "platform/file_name_room.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/windows/api_path.hpp"
#include "platform/windows/handle.hpp"

namespace velmor::platform {

// "Maximum Path Length Limitation" (Naming Files, Paths, and Namespaces): an
// extended-length path has at most 32,767 characters, each of its components
// at most the lpMaximumComponentLength of GetVolumeInformation, commonly 255.
NameRoom file_name_room(const std::filesystem::path& folder) {
  constexpr std::size_t usual = 255;
  constexpr std::size_t path_limit = 32767;
  std::size_t most = usual;
  const auto api = win::api_path(folder);
  if (!api) return {NameUnit::utf16_units, most};
  // Opening the folder itself asks its own volume, a mounted one included.
  const win::Handle handle(::CreateFileW(api->c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  DWORD component = 0;
  if (handle.valid() &&
      ::GetVolumeInformationByHandleW(handle.get(), nullptr, 0, nullptr, &component, nullptr, nullptr, 0) &&
      component > 0) {
    // A volume that allows more does not get it, so that a name that fits
    // here fits wherever the file is copied, as on Linux.
    most = std::min<std::size_t>(most, component);
  }
  // The extended form (the one the file calls get) with a separator and the
  // terminating NUL.
  const std::size_t used = api->size() + 2;
  most = std::min(most, used < path_limit ? path_limit - used : 0);
  return {NameUnit::utf16_units, most};
}

}  // namespace velmor::platform
