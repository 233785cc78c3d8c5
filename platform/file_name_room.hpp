#pragma once

#include <cstddef>
#include <filesystem>

namespace velmor::platform {

// How the file system measures a name: Linux in bytes (of UTF-8 here),
// Windows in UTF-16 code units.
enum class NameUnit { utf8_bytes, utf16_units };

struct NameRoom {
  NameUnit unit = NameUnit::utf8_bytes;
  std::size_t most = 255;
};

// The longest name a new file directly in `folder` may have: the volume's
// limit for one component, less where the folder's own path leaves less of
// the system's path limit. A folder the system cannot be asked about gets
// the usual limit of 255.
NameRoom file_name_room(const std::filesystem::path& folder);

}  // namespace velmor::platform
