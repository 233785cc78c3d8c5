#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor::platform {

// The value of the process's environment variable `name`, absent when it is not
// set. On Windows it is read from the system's UTF-16 block
// (GetEnvironmentVariableW), not from the C runtime's copy in the ANSI code
// page, and a value that is no Unicode (an unpaired surrogate) counts as not
// set. On Linux the bytes are the value as they are.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace velmor::platform
