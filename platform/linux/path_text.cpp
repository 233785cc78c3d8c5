/*
 * On Linux, text passes into paths unchanged, and paths turned back into text are repaired to
 * valid UTF-8.
 */
#include "platform/path_text.hpp"

#include "lib/core/utf8.hpp"

namespace velmor::platform {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string utf8_of_path(const std::filesystem::path& path) { return utf8::repair_maximal_subparts(path.native()); }

}  // namespace velmor::platform
