// The system's side of the process's allocation functions.

#include <windows.h>
#include <malloc.h>

#include "platform/alloc_stop.hpp"

namespace velmor::platform::alloc {

void* aligned_allocate(std::size_t size, std::align_val_t align) noexcept {
  auto alignment = static_cast<std::size_t>(align);
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  return ::_aligned_malloc(size, alignment);
}

void aligned_release(void* p) noexcept { ::_aligned_free(p); }

void write_and_stop(const char* text, std::size_t length) noexcept {
  // A GUI process started without a standard-error handle writes nothing.
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    ::WriteFile(error, text, static_cast<DWORD>(length), &written, nullptr);
  }
  // The fail-fast interrupt (what __fastfail compiles to): the system ends the
  // process at once with STATUS_STACK_BUFFER_OVERRUN, past every handler.
  asm volatile("int $0x29" : : "c"(FAST_FAIL_FATAL_APP_EXIT) : "memory");
  ::TerminateProcess(::GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
  __builtin_unreachable();
}

}  // namespace velmor::platform::alloc
