#pragma once

#include <cstddef>
#include <new>

// What the process's allocation functions (platform/common/alloc.cpp) need of
// the system. Each is safe to call when the heap has just failed.
namespace velmor::platform::alloc {

void* aligned_allocate(std::size_t size, std::align_val_t align) noexcept;
void aligned_release(void* p) noexcept;

// Writes the text to the error stream, if there is one, and ends the process
// at once: no unwinding, no flushing, no exit report.
[[noreturn]] void write_and_stop(const char* text, std::size_t length) noexcept;

}  // namespace velmor::platform::alloc
