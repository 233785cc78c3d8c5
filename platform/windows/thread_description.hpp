#pragma once

#include <string>
#include <string_view>

namespace velmor::platform {

// The calling thread's description, set and read through functions looked up
// in kernel32 at run time: systems before Windows 10 1607 lack them, and then
// nothing is set, nothing is read and nothing is reported.
void set_thread_description(std::string_view name);
std::string thread_description();

}  // namespace velmor::platform
