#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace velmor::platform {

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, code);
}

int last_os_error() { return errno; }

}  // namespace velmor::platform
