#include "platform/file_name_room.hpp"

#include <climits>

#include <unistd.h>

#include <algorithm>

namespace velmor::platform {

NameRoom file_name_room(const std::filesystem::path& folder) {
  constexpr std::size_t usual = 255;
  std::size_t most = usual;
  // A file system may allow less (eCryptfs: 143); more is never taken, so a
  // name that fits here fits wherever the folder is copied.
  if (const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX); limit > 0) {
    most = std::min(most, static_cast<std::size_t>(limit));
  }
  // PATH_MAX counts the terminating NUL; one more byte for the separator.
  const std::size_t used = folder.native().size() + 2;
  most = std::min(most, used < PATH_MAX ? PATH_MAX - used : 0);
  return {NameUnit::utf8_bytes, most};
}

}  // namespace velmor::platform
