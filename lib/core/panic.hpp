#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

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
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

// The name that reports show for the calling thread ("main" for the main thread).
void set_current_thread_name(std::string name);
std::string current_thread_name();

// The OS thread id shown in reports; installed by platform/ at start.
void set_thread_id_source(std::uint64_t (*source)());

// The text panic() writes: "\nthread '<thread>' (<os_id>) panicked at
// <file>:<line>:<column>:\n<message>\n", plus the backtrace hint when `first`.
std::string panic_report(std::string_view thread, std::uint64_t os_id, std::string_view message,
                         std::source_location where, bool first);

// Exit status of a process whose main thread ended by a panic.
inline constexpr int panic_exit_code = 101;

// Writes `text` to the standard error stream in one write, its bytes as they
// are: on Windows too a line ends in "\n" alone. Without a standard-error
// stream the write fails and is dropped.
void write_error_stream(std::string_view text);

// Top of a thread other than main: runs `body`, turning a panic into a value.
template <class F>
auto catch_panic(F&& body) -> std::expected<std::invoke_result_t<F>, PanicUnwind> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      std::forward<F>(body)();
      return {};
    } else {
      return std::forward<F>(body)();
    }
  } catch (PanicUnwind& unwind) {
    return std::unexpected(std::move(unwind));
  }
}

// Top of the main thread: runs `body` (returning the exit code); a panic that
// leaves it has already been reported and gives 101, after stdout is flushed.
template <class F>
int run_main_thread(F&& body) {
  try {
    return std::forward<F>(body)();
  } catch (const PanicUnwind&) {
    std::fflush(stdout);
    return panic_exit_code;
  }
}

}  // namespace velmor
