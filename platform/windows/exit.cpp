/*
 * Both exits flush every C stdio stream, then end the process through ExitProcess.
 */
#include "platform/exit.hpp"

#include <windows.h>

#include <cstdio>

namespace velmor::platform {

void end_process_now(int code) {
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(code));
}

void exit_process(int code) { end_process_now(code); }

}  // namespace velmor::platform
