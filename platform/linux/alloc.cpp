// The system's side of the process's allocation functions.

#include <unistd.h>

#include <cstdlib>

#include "platform/alloc_stop.hpp"

namespace velmor::platform::alloc {

void* aligned_allocate(std::size_t size, std::align_val_t align) noexcept {
  auto alignment = static_cast<std::size_t>(align);
  // posix_memalign needs a power of two that is a multiple of sizeof(void*), so smaller alignments
  // are raised to it.
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  void* p = nullptr;
  // Failure gives nullptr rather than throwing.
  if (::posix_memalign(&p, alignment, size) != 0) return nullptr;
  return p;
}

// Memory from posix_memalign is released with free.
void aligned_release(void* p) noexcept { std::free(p); }

void write_and_stop(const char* text, std::size_t length) noexcept {
  // The write's result is ignored since the process aborts either way.
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, text, length);
  std::abort();
}

}  // namespace velmor::platform::alloc
