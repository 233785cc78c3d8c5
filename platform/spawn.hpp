#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.hpp"

namespace velmor::platform {

// Splits a parameter text the way CommandLineToArgvW splits the arguments after
// the program name, so a program started here receives what a Windows program
// would: blanks and tabs separate; 2n backslashes before a quote give n and the
// quote toggles quoting; 2n+1 give n and a literal quote; inside quotes a doubled
// quote gives one literal quote and ends the quoting; other backslashes are literal.
std::vector<std::string> split_windows_arguments(std::string_view parameters);

// Starts `program` with `parameters` and does not wait for it (the shell's
// "open"). On Windows the shell gets both as they are (text that is not valid
// UTF-8, or holds NUL, is refused). On Linux: backslashes in the program become
// slashes (unless a file exists under the name as given), a program without a
// slash is searched on PATH, and the parameters are split as above. The child
// runs in a session of its own.
Result<void> start_program(std::string_view program, std::string_view parameters);

}  // namespace velmor::platform
