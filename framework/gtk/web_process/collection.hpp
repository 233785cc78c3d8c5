#pragma once

// What the shell and its module in the web process agree on. No engine header
// here: the two sides build against different ones.

#include <cstddef>

namespace velmor::framework::gtk {

// The user message that asks the web process for a full collection.
inline constexpr const char* collect_message = "velmor.collect";
// The module's folder: beside the program in the build tree, in the
// program's private library folder once installed (`bin/` beside `lib/`).
inline constexpr const char* web_process_folder = "web-process";
inline constexpr const char* installed_web_process_folder = "../lib/velmor-desktop/web-process";
inline constexpr const char* web_process_module_file = "velmor_web_process.so";
// A call whose body is this large leaves enough garbage to be worth a
// collection of its own.
inline constexpr std::size_t large_call_bytes = std::size_t{8} * 1024 * 1024;

}  // namespace velmor::framework::gtk
