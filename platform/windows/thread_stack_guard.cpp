// Stack overflow report. The system raises EXCEPTION_STACK_OVERFLOW when a
// thread touches its last guard page; the stack guarantee keeps enough of the
// stack back for the vectored handler to write the report there. The handler
// then lets the search go on, so the system ends the process with its
// stack-overflow status. It allocates nothing and takes no lock.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/common/fixed_text.hpp"
#include "platform/thread.hpp"
#include "platform/thread_stack_guard.hpp"

namespace velmor::platform {
namespace {

// Room the system leaves a thread to handle its own overflow in.
constexpr ULONG stack_guarantee = 20480;

std::atomic<bool> installed{false};

struct GuardState {
  char name[128] = {};
};
thread_local GuardState guard_state;

using fixed_text::append;
using fixed_text::append_number;

LONG WINAPI on_exception(EXCEPTION_POINTERS* info) {
  if (info == nullptr || info->ExceptionRecord == nullptr ||
      info->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  char text[256];
  std::size_t len = 0;
  append(text, len, sizeof text, "\nthread '");
  append(text, len, sizeof text, guard_state.name[0] != '\0' ? guard_state.name : "<unknown>");
  append(text, len, sizeof text, "' (");
  append_number(text, len, sizeof text, ::GetCurrentThreadId());
  append(text, len, sizeof text, ") has overflowed its stack\n");
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    ::WriteFile(error, text, static_cast<DWORD>(len), &written, nullptr);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

void set_name(std::string_view name) {
  std::size_t n = std::min(name.size(), sizeof guard_state.name - 1);
  std::memcpy(guard_state.name, name.data(), n);
  guard_state.name[n] = '\0';
}

void guarantee_stack() {
  ULONG size = stack_guarantee;
  ::SetThreadStackGuarantee(&size);
}

}  // namespace

void report_stack_overflows() {
  if (installed.exchange(true)) return;
  set_name("main");
  guarantee_stack();
  ::AddVectoredExceptionHandler(1, &on_exception);
}

void guard_thread_start(std::string_view name) {
  // Set by the thread itself before its job runs, whether or not overflows
  // are reported: the system's own handling of the overflow needs the room too.
  guarantee_stack();
  set_name(name);
}

void guard_thread_end() {}

std::size_t thread_guard_size() { return stack_guarantee; }

}  // namespace velmor::platform
