#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/core/error.hpp"

namespace velmor::platform::win {

// The form in which a path goes to the file calls of the Windows API: made
// absolute the way the system itself would (GetFullPathNameW, which applies
// this Windows version's rules for device names, dots and blanks), then given
// the \\?\ prefix (\\?\UNC\ for a share), so that no MAX_PATH limit applies.
// A path that already is a device or verbatim path (\\.\, \\?\) is left as
// it is. The ordinary form stays what the program shows and answers.
// Refused: a name holding NUL, which the API would cut short.
Result<std::wstring> api_path(const std::filesystem::path& path);

// Whether a name from api_path is a device's (\\.\NUL, \\.\COM1), which
// GetFullPathNameW makes of a reserved device name.
bool names_device(std::wstring_view api_name);

// The ordinary form of a path that api_path (or the system) gave: without its
// \\?\ prefix, a share's \\?\UNC\ turned back into \\.
std::wstring ordinary_path(std::wstring_view path);

}  // namespace velmor::platform::win
