/*
 * end_process_now flushes C streams and skips exit handlers; exit_process runs them.
 */
#include "platform/exit.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace velmor::platform {

void end_process_now(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

void exit_process(int code) { std::exit(code); }

}  // namespace velmor::platform
