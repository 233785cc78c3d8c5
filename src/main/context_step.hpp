#pragma once

#include <cstddef>
#include <functional>
#include <source_location>
#include <string_view>

#include "context/app_context.hpp"

namespace velmor::shell {

inline constexpr std::string_view startup_context_thread_name = "creating generated application context";
inline constexpr std::size_t startup_stack_size = std::size_t{8} * 1024 * 1024;

// shell_main's one line when the context build panicked on its thread.
inline constexpr std::string_view context_failure_line = "generated application context panicked during creation\n";

// Test seams; a normal start uses the defaults.
struct ContextStepOptions {
  std::size_t stack_size = startup_stack_size;
  const context::ContextLiterals* literals = nullptr;  // the shipped ones when null
  std::function<void()> on_thread;                     // runs on the thread before the build
};

// Builds the AppContext on StartupContextThread and waits for it. Failures do
// not return: a thread that cannot be started or joined panics on the calling
// thread (reported at `where`, the call in shell_main); a build that panicked on
// its thread leaves that thread's report, then context_failure_line, and the
// process exits with 101 at once, without unwinding the caller.
context::AppContext run_context_step(std::source_location where = std::source_location::current());
context::AppContext run_context_step(const ContextStepOptions& options,
                                     std::source_location where = std::source_location::current());

}  // namespace velmor::shell
