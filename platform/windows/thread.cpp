/*
 * Starts named threads through the system's thread calls and owns their handles. start_thread
 * packs the name and body into a Job and passes it to CreateThread with the stack size as a
 * reservation. Once creation succeeds, the Job belongs to the new thread: its entry names the
 * thread, runs the body between the stack guard's start and end, and frees the Job. Thread keeps
 * the handle as a number with a started flag, and join, move-assignment and destruction close it
 * only while the flag is set, clearing it when they take it.
 */
#include "platform/thread.hpp"

#include <windows.h>

#include <utility>

#include "lib/core/panic.hpp"
#include "platform/os_error.hpp"
#include "platform/thread_stack_guard.hpp"
#include "platform/windows/thread_calls.hpp"
#include "platform/windows/thread_description.hpp"
#include "platform/windows/wide.hpp"

namespace velmor::platform {
namespace win {

ThreadCalls& thread_calls() {
  static ThreadCalls calls;
  return calls;
}

}  // namespace win

namespace {

struct Job {
  std::string name;
  std::function<void()> body;
};

DWORD WINAPI thread_entry(LPVOID raw) {
  // start_thread drops its pointer only after creation succeeds, so the Job always has exactly one
  // owner that frees it.
  std::unique_ptr<Job> job(static_cast<Job*>(raw));
  set_thread_description(os_thread_name(job->name));
  guard_thread_start(job->name);
  set_current_thread_name(std::move(job->name));
  job->body();
  // The Job, with everything the body captured, is destroyed before guard_thread_end, so those
  // destructors still run under the guard.
  job.reset();
  guard_thread_end();
  return 0;
}

HANDLE to_handle(std::uint64_t handle) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)); }

}  // namespace

// A thread description has no length limit worth cutting to.
std::string os_thread_name(std::string_view name) { return std::string(name); }

void name_main_thread() { set_thread_description("main"); }

Thread::Thread(Thread&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), started_(std::exchange(other.started_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // The handle this object held is closed before the other's is taken; overwriting it first
    // would leak it.
    if (started_) ::CloseHandle(to_handle(handle_));
    handle_ = std::exchange(other.handle_, 0);
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

Thread::~Thread() {
  if (started_) ::CloseHandle(to_handle(handle_));
}

Result<void> Thread::join() {
  if (!started_) return fail(os_error_text(ERROR_INVALID_HANDLE));
  const HANDLE handle = to_handle(handle_);
  // Cleared before the wait, so the destructor never closes the handle a second time, whether the
  // wait fails or not.
  started_ = false;
  if (win::thread_calls().wait_for_object(handle, INFINITE) == WAIT_FAILED) {
    // Read before CloseHandle, which may overwrite the last error.
    const int code = last_os_error();
    ::CloseHandle(handle);
    return fail(os_error_text(code));
  }
  ::CloseHandle(handle);
  return {};
}

Result<Thread> start_thread(std::string name, std::size_t stack_size, std::function<void()> body) {
  auto job = std::make_unique<Job>(Job{std::move(name), std::move(body)});
  // Reserved, not committed: pages are committed as the thread touches them.
  HANDLE handle = win::thread_calls().create_thread(nullptr, stack_size, &thread_entry, job.get(),
                                                    STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == nullptr) return fail(os_error_debug_text(last_os_error()));  // the job, and all it holds, goes here
  job.release();                                                             // now the thread's
  Thread thread;
  thread.handle_ = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
  thread.started_ = true;
  return thread;
}

Result<CurrentThreadInfo> current_thread_info() {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  // The whole reservation, guard pages included, as CreateThread was given it.
  ::GetCurrentThreadStackLimits(&low, &high);
  return CurrentThreadInfo{static_cast<std::size_t>(high - low), thread_description()};
}

}  // namespace velmor::platform
