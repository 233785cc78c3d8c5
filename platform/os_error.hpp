#pragma once

#include <string>

namespace velmor::platform {

// "<system message> (os error <code>)" for an errno-style code.
std::string os_error_text(int code);

// The debug form, with the error's kind between code and message:
// "Os { code: 11, kind: WouldBlock, message: \"Resource temporarily unavailable\" }".
std::string os_error_debug_text(int code);

// The calling thread's last OS error (errno here).
int last_os_error();

}  // namespace velmor::platform
