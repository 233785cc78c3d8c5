#pragma once

#include <string>

namespace velmor::platform {

// "<system message> (os error <code>)" for an errno-style code.
std::string os_error_text(int code);

// The calling thread's last OS error (errno here).
int last_os_error();

}  // namespace velmor::platform
