#include "platform/exit.hpp"

#include <windows.h>

#include <cstdio>

namespace velmor::platform {

void end_process_now(int code) {
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(code));
}

}  // namespace velmor::platform
