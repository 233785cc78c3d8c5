/*
 * Converts between UTF-8 text and Windows paths, whose native form is UTF-16, through the wide
 * helpers.
 */
#include "platform/path_text.hpp"

#include "platform/windows/wide.hpp"

namespace velmor::platform {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(wide::from_utf8(text)); }

std::string utf8_of_path(const std::filesystem::path& path) { return wide::to_utf8(path.native()); }

}  // namespace velmor::platform
