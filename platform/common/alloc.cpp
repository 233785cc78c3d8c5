// The process's allocation functions. A failed allocation is not an error a
// caller could handle: it writes "memory allocation of N bytes failed" and ends
// the process at once, with no unwinding and no exit report (on Windows through
// the system's fail-fast stop, status 0xC0000409). The nothrow forms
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

#include <cstddef>
#include <cstdlib>
#include <new>

#include "platform/alloc_stop.hpp"
#include "platform/common/fixed_text.hpp"

namespace {

// Formats without allocating: the heap is what just failed.
[[noreturn]] void allocation_failed(std::size_t size) noexcept {
  using namespace velmor::platform::fixed_text;
  char text[64];
  std::size_t len = 0;
  append(text, len, sizeof text, "memory allocation of ");
  append_number(text, len, sizeof text, size);
  append(text, len, sizeof text, " bytes failed\n");
  velmor::platform::alloc::write_and_stop(text, len);
}

void* allocate(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

void* allocate_aligned(std::size_t size, std::align_val_t align) noexcept {
  return velmor::platform::alloc::aligned_allocate(size == 0 ? 1 : size, align);
}

void release_aligned(void* p) noexcept { velmor::platform::alloc::aligned_release(p); }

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
void operator delete(void* p, std::align_val_t) noexcept { release_aligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release_aligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release_aligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release_aligned(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release_aligned(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release_aligned(p); }

#endif
