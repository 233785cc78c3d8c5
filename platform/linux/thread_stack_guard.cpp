// Stack overflow report. A thread that runs past its stack faults in the guard
// below it; the fault is taken on an alternate signal stack, and the handler,
// after writing the report, puts the default action back and returns, so the
// faulting access repeats and the OS ends the process with its stack-overflow
// signal. The handler is async-signal-safe: no allocation, no locks, only
// write(2).

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/common/fixed_text.hpp"
#include "platform/thread.hpp"
#include "platform/thread_stack_guard.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define VELMOR_STACK_GUARD 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMOR_STACK_GUARD 0
#endif
#endif
#ifndef VELMOR_STACK_GUARD
#define VELMOR_STACK_GUARD 1
#endif

namespace velmor::platform {
namespace {

// The kernel keeps this much room free below a growing stack (its
// stack_guard_gap, 256 pages unless the boot line sets it). Words after "--"
// belong to init, not to the kernel.
std::size_t kernel_stack_gap() {
  static const std::size_t gap = [] {
    std::size_t pages = 256;
    std::ifstream in("/proc/cmdline");
    std::string word;
    constexpr std::string_view key = "stack_guard_gap=";
    while (in >> word && word != "--") {
      if (!word.starts_with(key)) continue;
      std::size_t value = 0;
      const auto digits = std::string_view(word).substr(key.size());
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (ec == std::errc() && end == digits.data() + digits.size() && value != 0) pages = value;
    }
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  }();
  return gap;
}

}  // namespace

#if VELMOR_STACK_GUARD

namespace {

std::atomic<bool> installed{false};

struct GuardState {
  std::uintptr_t guard_low = 0;
  std::uintptr_t guard_high = 0;
  void* alt_stack = nullptr;
  std::size_t alt_size = 0;
  char name[128] = {};
};
thread_local GuardState guard_state;

std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

using fixed_text::append;
using fixed_text::append_number;

void on_fault(int sig, siginfo_t* info, void*) {
  auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const GuardState& state = guard_state;
  if (state.guard_high != 0 && addr >= state.guard_low && addr < state.guard_high) {
    char text[256];
    std::size_t len = 0;
    append(text, len, sizeof text, "\nthread '");
    append(text, len, sizeof text, state.name);
    append(text, len, sizeof text, "' (");
    append_number(text, len, sizeof text, static_cast<std::uint64_t>(::syscall(SYS_gettid)));
    append(text, len, sizeof text, ") has overflowed its stack\n");
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, text, len);
  }
  // Any other fault is not ours to explain. Either way the access repeats with
  // the default action in place and ends the process.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
}

// The range where an overflow of the calling thread faults. A started thread
// has its guard (thread_guard_size) just below its lowest stack address. The
// main thread has no guard of its own: the kernel refuses to grow its stack
// past the rlimit, and the first access below that edge may land anywhere a
// frame reaches, up to the kernel's gap; where a mapping below ended the stack
// early (glibc then reports that mapping's end as the lowest address), growth
// stops a gap above it.
void record_guard(bool main_thread) {
  pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return;
  void* low = nullptr;
  std::size_t size = 0;
  std::size_t guard = 0;
  ::pthread_attr_getstack(&attr, &low, &size);
  ::pthread_attr_getguardsize(&attr, &guard);
  ::pthread_attr_destroy(&attr);
  const auto base = reinterpret_cast<std::uintptr_t>(low);
  if (main_thread) {
    const std::size_t gap = kernel_stack_gap();
    guard_state.guard_low = base - std::min<std::uintptr_t>(base, gap);
    guard_state.guard_high = base + gap + page_size();
    return;
  }
  guard_state.guard_low = base - std::min<std::uintptr_t>(base, std::max(guard, page_size()));
  guard_state.guard_high = base + page_size();  // the first page faults too when the guard is folded in
}

void set_up_alt_stack() {
  auto min = static_cast<std::size_t>(::sysconf(_SC_SIGSTKSZ));
  std::size_t size = std::max<std::size_t>(min, 64 * 1024) + page_size();
  void* mem = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return;
  // The lowest page is a guard of the alternate stack itself.
  ::mprotect(mem, page_size(), PROT_NONE);
  stack_t st{};
  st.ss_sp = static_cast<char*>(mem) + page_size();
  st.ss_size = size - page_size();
  if (::sigaltstack(&st, nullptr) != 0) {
    ::munmap(mem, size);
    return;
  }
  guard_state.alt_stack = mem;
  guard_state.alt_size = size;
}

void set_name(std::string_view name) {
  std::size_t n = std::min(name.size(), sizeof guard_state.name - 1);
  std::memcpy(guard_state.name, name.data(), n);
  guard_state.name[n] = '\0';
}

}  // namespace

void report_stack_overflows() {
  if (installed.exchange(true)) return;
  struct sigaction sa {};
  sa.sa_sigaction = &on_fault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGSEGV, &sa, nullptr);
  ::sigaction(SIGBUS, &sa, nullptr);
  set_name("main");
  record_guard(/*main_thread=*/true);
  set_up_alt_stack();
}

void guard_thread_start(std::string_view name) {
  if (!installed.load()) return;
  set_name(name);
  record_guard(/*main_thread=*/false);
  set_up_alt_stack();
}

void guard_thread_end() {
  if (guard_state.alt_stack == nullptr) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  ::sigaltstack(&off, nullptr);
  ::munmap(guard_state.alt_stack, guard_state.alt_size);
  guard_state.alt_stack = nullptr;
}

#else

void report_stack_overflows() {}
void guard_thread_start(std::string_view) {}
void guard_thread_end() {}

#endif

std::size_t thread_guard_size() { return kernel_stack_gap(); }

}  // namespace velmor::platform
