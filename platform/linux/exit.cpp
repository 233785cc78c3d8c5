#include "platform/exit.hpp"

#include <unistd.h>

#include <cstdio>

namespace velmor::platform {

void end_process_now(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace velmor::platform
