#pragma once

#include <string_view>

namespace velmor::platform {

// Used by start_thread: the started thread's part of report_stack_overflows().
void guard_thread_start(std::string_view name);
void guard_thread_end();

}  // namespace velmor::platform
