#pragma once

namespace velmor::platform {

// Ends the process at once with `code`: standard streams are flushed, nothing
// else runs (no exit handlers, no destructors, no exit report).
[[noreturn]] void end_process_now(int code);

// Ends the process as the system's own exit call does after a failed start:
// on Windows ExitProcess once standard output is flushed (the C runtime's exit
// handlers do not run), elsewhere the C library's exit.
[[noreturn]] void exit_process(int code);

}  // namespace velmor::platform
