// Asks for more memory than any machine has, through each allocation form.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <new>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "lib/core/panic.hpp"
#include "src/main/context_step.hpp"

constexpr std::size_t huge = std::size_t{1} << 62;

// The probe allocates to fail, never to free.
// NOLINTBEGIN(clang-analyzer-cplusplus.NewDeleteLeaks)
int main(int argc, char** argv) {
  if (argc != 2) return 2;
#ifdef _WIN32
  // The test compares the output byte for byte, "\n" line ends included.
  (void)_setmode(_fileno(stdout), _O_BINARY);
#endif
  std::fputs("before\n", stdout);  // stays in the buffer: the failure must not flush it
  void* p = nullptr;
  if (std::strcmp(argv[1], "new") == 0) p = ::operator new(huge);
  if (std::strcmp(argv[1], "new[]") == 0) p = ::operator new[](huge);
  if (std::strcmp(argv[1], "aligned") == 0) p = ::operator new(huge, std::align_val_t{64});
  if (std::strcmp(argv[1], "startup-thread") == 0) {
    // Inside the start-up thread, as if the context build ran out of memory.
    return velmor::run_main_thread([] {
      velmor::shell::ContextStepOptions options;
      options.on_thread = [] { std::printf("%p\n", ::operator new(huge)); };
      velmor::shell::run_context_step(options);
      return 0;
    });
  }
  if (std::strcmp(argv[1], "nothrow") == 0) {
    p = ::operator new(huge, std::nothrow);
    std::printf("nothrow gave %s\n", p == nullptr ? "null" : "memory");
    return 0;
  }
  if (std::strcmp(argv[1], "small") == 0) {
    p = ::operator new(std::size_t{64}, std::align_val_t{256});
    bool aligned = reinterpret_cast<std::uintptr_t>(p) % 256 == 0;
    ::operator delete(p, std::align_val_t{256});
    std::printf("aligned %s\n", aligned ? "yes" : "no");
    return 0;
  }
  std::printf("returned %p\n", p);
  return 0;
}
// NOLINTEND(clang-analyzer-cplusplus.NewDeleteLeaks)
