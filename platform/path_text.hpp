#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmor::platform {

// Every path that is made from text, or turned into text, goes through these
// two: a std::filesystem::path built from a std::string takes the bytes in the
// system's narrow code page on Windows, not as UTF-8.

// The path named by UTF-8 `text`. On Windows each ill-formed sequence becomes
// U+FFFD; on Linux the bytes are the name as they are.
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text: each unpaired UTF-16 surrogate (Windows) or each
// maximal subpart of an ill-formed byte sequence (Linux) becomes U+FFFD.
std::string utf8_of_path(const std::filesystem::path& path);

}  // namespace velmor::platform
