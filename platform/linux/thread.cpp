/*
 * Starts named threads with a chosen stack size and guard size, and wraps each pthread handle in a
 * move-only Thread. start_thread hands a heap Job to the new thread. The thread's entry names the
 * OS thread, sets up the stack-overflow guard, runs the body, frees the job and then takes the
 * guard down. A Thread that is destroyed or overwritten while still started detaches its thread.
 */
#include "platform/thread.hpp"

#include <pthread.h>

#include <cerrno>

#include <utility>

#include "lib/core/panic.hpp"
#include "platform/os_error.hpp"
#include "platform/thread_id.hpp"
#include "platform/thread_stack_guard.hpp"

namespace velmor::platform {
namespace {

struct Job {
  std::string name;
  std::function<void()> body;
};

extern "C" void* thread_entry(void* raw) {
  // From here the thread owns the Job that start_thread released.
  std::unique_ptr<Job> job(static_cast<Job*>(raw));
  ::pthread_setname_np(::pthread_self(), os_thread_name(job->name).c_str());
  guard_thread_start(job->name);
  set_current_thread_name(std::move(job->name));
  job->body();
  job.reset();
  guard_thread_end();
  return nullptr;
}

// This cast assumes pthread_t is an integer type, as it is in glibc.
pthread_t to_pthread(std::uint64_t handle) { return static_cast<pthread_t>(handle); }

}  // namespace

std::string os_thread_name(std::string_view name) {
  if (name.size() <= os_thread_name_limit) return std::string(name);
  std::size_t cut = os_thread_name_limit;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

Thread::Thread(Thread&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), started_(std::exchange(other.started_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (started_) ::pthread_detach(to_pthread(handle_));
    handle_ = std::exchange(other.handle_, 0);
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

Thread::~Thread() {
  if (started_) ::pthread_detach(to_pthread(handle_));
}

Result<void> Thread::join() {
  // Joining twice, or joining a moved-from Thread, fails with the ESRCH text.
  if (!started_) return fail(os_error_text(ESRCH));
  int rc = ::pthread_join(to_pthread(handle_), nullptr);
  // This is cleared before rc is checked, so after a failed join the destructor does not detach
  // the handle.
  started_ = false;
  if (rc != 0) return fail(os_error_text(rc));
  return {};
}

Result<Thread> start_thread(std::string name, std::size_t stack_size, std::function<void()> body) {
  auto job = std::make_unique<Job>(Job{std::move(name), std::move(body)});
  pthread_attr_t attr;
  if (int rc = ::pthread_attr_init(&attr); rc != 0) return fail(os_error_debug_text(rc));
  int rc = ::pthread_attr_setstacksize(&attr, stack_size);
  // Each step runs only if the one before succeeded, and attr is destroyed on every path once init
  // has succeeded.
  if (rc == 0) rc = ::pthread_attr_setguardsize(&attr, thread_guard_size());
  pthread_t handle{};
  if (rc == 0) rc = ::pthread_create(&handle, &attr, &thread_entry, job.get());
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return fail(os_error_debug_text(rc));  // the job, and all it holds, goes here
  job.release();                                      // now the thread's
  Thread thread;
  thread.handle_ = static_cast<std::uint64_t>(handle);
  thread.started_ = true;
  return thread;
}

void name_main_thread() {}

Result<CurrentThreadInfo> current_thread_info() {
  pthread_attr_t attr;
  if (int rc = ::pthread_getattr_np(::pthread_self(), &attr); rc != 0) return fail(os_error_text(rc));
  std::size_t size = 0;
  int rc = ::pthread_attr_getstacksize(&attr, &size);
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return fail(os_error_text(rc));
  char name[64] = {};
  // 64 bytes is more than the kernel's 16-byte limit on thread names.
  if (int nrc = ::pthread_getname_np(::pthread_self(), name, sizeof name); nrc != 0) return fail(os_error_text(nrc));
  return CurrentThreadInfo{size, name};
}

}  // namespace velmor::platform
