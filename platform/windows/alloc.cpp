// The process's allocation functions. A failed allocation is not an error a
// caller could handle: it writes "memory allocation of N bytes failed" and ends
// the process at once through the system's fail-fast stop (status
// 0xC0000409), with no unwinding, no flushing and no exit report. The nothrow forms
// keep their contract (a caller that asks for them handles nullptr), so code
// such as a temporary buffer that degrades gracefully still works.
//
// Under AddressSanitizer the sanitizer's own operator new must stay in place
// (it checks new/delete pairing and reports its own out-of-memory error), so
// these definitions are compiled only without it.

#if defined(__SANITIZE_ADDRESS__)
#define VELMOR_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMOR_OWN_ALLOCATOR 0
#endif
#endif
#ifndef VELMOR_OWN_ALLOCATOR
#define VELMOR_OWN_ALLOCATOR 1
#endif

#if VELMOR_OWN_ALLOCATOR

#include <windows.h>
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Formats without allocating: the heap is what just failed.
[[noreturn]] void allocation_failed(std::size_t size) noexcept {
  char text[64] = "memory allocation of ";
  std::size_t len = sizeof "memory allocation of " - 1;
  char digits[24];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + size % 10);
    size /= 10;
  } while (size != 0);
  while (n != 0) text[len++] = digits[--n];
  for (const char* tail = " bytes failed\n"; *tail != '\0'; ++tail) text[len++] = *tail;
  // A GUI process started without a standard-error handle writes nothing.
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    ::WriteFile(error, text, static_cast<DWORD>(len), &written, nullptr);
  }
  // The fail-fast interrupt (what __fastfail compiles to): the system ends the
  // process at once with STATUS_STACK_BUFFER_OVERRUN, past every handler.
  asm volatile("int $0x29" : : "c"(FAST_FAIL_FATAL_APP_EXIT) : "memory");
  ::TerminateProcess(::GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
  __builtin_unreachable();
}

void* allocate(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

void* allocate_aligned(std::size_t size, std::align_val_t align) noexcept {
  auto alignment = static_cast<std::size_t>(align);
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  return ::_aligned_malloc(size == 0 ? 1 : size, alignment);
}

void* must(void* p, std::size_t size) noexcept {
  if (p == nullptr) allocation_failed(size);
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return must(allocate(size), size); }
void* operator new[](std::size_t size) { return must(allocate(size), size); }
void* operator new(std::size_t size, std::align_val_t align) { return must(allocate_aligned(size, align), size); }
void* operator new[](std::size_t size, std::align_val_t align) { return must(allocate_aligned(size, align), size); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, align);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { ::_aligned_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { ::_aligned_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { ::_aligned_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { ::_aligned_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { ::_aligned_free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { ::_aligned_free(p); }

#endif
