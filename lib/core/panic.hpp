#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace velmor {

// Thrown by panic() after the report is written, to unwind the panicking thread.
// Only the top of a thread catches it: the main thread turns it into exit code
// 101, the start-up context thread hands it to shell_main.
struct PanicUnwind {
  std::string message;
};

// Writes the fatal-error report to standard error (an empty line, the header
// "thread '<name>' (<id>) panicked at <file>:<line>:<column>:", the message, and
// for the first panic of the process a one-line backtrace hint), then throws
// PanicUnwind.
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

// The name that reports show for the calling thread ("main" for the main thread).
void set_current_thread_name(std::string name);
std::string current_thread_name();

// The OS thread id shown in reports; installed by platform/ at start.
void set_thread_id_source(std::uint64_t (*source)());

}  // namespace velmor
