#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/core/error.hpp"

// The one place where text crosses between this program's UTF-8 and the
// Windows API's UTF-16. Written by hand rather than on MultiByteToWideChar so
// that both directions follow the same repair rule as lib/core/utf8.hpp.
namespace velmor::platform::wide {

// UTF-16 of `text`; each maximal subpart of an ill-formed sequence becomes U+FFFD.
std::wstring from_utf8(std::string_view text);

// UTF-16 of `text` for a call that names something (a file, a program): NUL
// would cut the name short, so it is refused, as is ill-formed UTF-8.
Result<std::wstring> name_from_utf8(std::string_view text);

// UTF-8 of `text`; each unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view text);

// UTF-8 of `text`, or nothing when it holds an unpaired surrogate.
std::optional<std::string> to_utf8_strict(std::wstring_view text);

// The error of a name that holds NUL.
inline constexpr std::string_view nul_in_name = "strings passed to WinAPI cannot contain NULs";

}  // namespace velmor::platform::wide
