#pragma once

namespace velmor::platform {

// Ends the process at once with `code`: standard streams are flushed, nothing
// else runs (no exit handlers, no destructors, no exit report).
[[noreturn]] void end_process_now(int code);

}  // namespace velmor::platform
