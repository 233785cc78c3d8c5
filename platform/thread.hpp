#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/core/error.hpp"

namespace velmor::platform {

// Linux keeps at most this many bytes of a thread's OS name; reports use the full name.
inline constexpr std::size_t os_thread_name_limit = 15;

// The OS name given to a thread named `name`: on Linux cut to the limit, never
// inside a UTF-8 sequence; on Windows (a thread description) the whole name.
std::string os_thread_name(std::string_view name);

// A started OS thread; join it once. A thread never joined is detached when
// this handle goes.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  bool joinable() const { return started_; }

  // Waits without a time-out until the thread has ended. The error text is the
  // OS error ("<message> (os error N)").
  Result<void> join();

 private:
  friend Result<Thread> start_thread(std::string name, std::size_t stack_size, std::function<void()> body);
  std::uint64_t handle_ = 0;
  bool started_ = false;
};

// Starts `body` at once on a new OS thread with `stack_size` bytes of stack
// reserved. The thread takes `name` as the name its fatal-error reports show and
// os_thread_name(name) as its OS name. When the thread cannot be created, `body`
// is released unrun before this returns, and the error is the OS error in its
// debug form (os_error_debug_text: code, kind and message).
Result<Thread> start_thread(std::string name, std::size_t stack_size, std::function<void()> body);

// Names the calling thread, the process's main thread, "main" for the OS: on
// Windows its thread description. On Linux nothing is set: the main thread's
// OS name is the process's own, which ps and top show.
void name_main_thread();

// From now on a stack overflow on the calling thread, or on any thread that
// start_thread starts, writes "\nthread '<name>' (<id>) has overflowed its
// stack\n" to standard error before the OS ends the process. Call it once, on the
// main thread, before other threads start. (Under AddressSanitizer the
// sanitizer's own report stays in place and this does nothing.)
void report_stack_overflows();

// What the OS reports about the calling thread.
struct CurrentThreadInfo {
  std::size_t stack_size = 0;
  std::string os_name;
};
Result<CurrentThreadInfo> current_thread_info();

}  // namespace velmor::platform
