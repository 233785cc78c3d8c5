#pragma once

#include <cstddef>
#include <string_view>

namespace velmor::platform {

// Used by start_thread: the started thread's part of report_stack_overflows().
void guard_thread_start(std::string_view name);
void guard_thread_end();

// The guard below a started thread's stack: as wide as the gap the kernel
// keeps below the main thread's, so that a frame larger than a page still
// faults inside it instead of in whatever is mapped below.
std::size_t thread_guard_size();

}  // namespace velmor::platform
