// Runs the real context step the way main() does, with injected failures:
//   bad-version  the version literal "1.1"
//   no-thread    a stack no machine can reserve
//   ok           the shipped literals
//   overflow     the start-up thread runs out of stack before the build
//   main-overflow the main thread runs out of stack
// Both overflow on 1 MiB stacks, so that a test can run them by the hundred.
// Without AddressSanitizer it counts the live C++ allocations and, when the
// process exits, prints how many the step left behind; under the sanitizer
// LeakSanitizer checks the same at exit (a leak changes the exit status).
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>

#include "context/permissions/access_control.hpp"
#include "lib/core/panic.hpp"
#include "platform/thread.hpp"
#include "platform/thread_id.hpp"
#include "src/main/context_step.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define PROBE_COUNTS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PROBE_COUNTS 0
#endif
#endif
#ifndef PROBE_COUNTS
#define PROBE_COUNTS 1
#endif

#if PROBE_COUNTS
namespace {
std::atomic<long> live{0};
long baseline = 0;

void* counted(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) std::abort();
  ++live;
  return p;
}
void* counted_aligned(std::size_t size, std::align_val_t align) {
  auto a = static_cast<std::size_t>(align) < sizeof(void*) ? sizeof(void*) : static_cast<std::size_t>(align);
  void* p = nullptr;
  if (::posix_memalign(&p, a, size == 0 ? 1 : size) != 0) std::abort();
  ++live;
  return p;
}
void release(void* p) {
  if (p == nullptr) return;
  --live;
  std::free(p);
}
void report_leftovers() { std::printf("allocations left by the step: %ld\n", live.load() - baseline); }
}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void* operator new(std::size_t n, std::align_val_t a) { return counted_aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return counted_aligned(n, a); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return counted_aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return counted_aligned(n, a);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
#endif

namespace {

// Deep enough for any stack; the volatile frame keeps it a real recursion.
std::size_t recurse(std::size_t depth) {
  volatile char frame[1024];
  frame[depth % sizeof frame] = static_cast<char>(depth);
  if (depth == static_cast<std::size_t>(-1)) return 0;
  // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult): never returns; the read keeps the frame
  return recurse(depth + 1) + static_cast<std::size_t>(frame[0]);
}

}  // namespace

constexpr std::size_t overflow_stack = std::size_t{1} << 20;

int main(int argc, char** argv) {
  std::string_view mode = argc == 2 ? argv[1] : "";
  // Before the report is set up, which reads the limit, as a program started
  // with this limit would.
  if (mode == "main-overflow") {
    const rlimit limit{overflow_stack, overflow_stack};
    if (::setrlimit(RLIMIT_STACK, &limit) != 0) return 2;
  }
  velmor::set_thread_id_source(&velmor::platform::current_thread_id);
  velmor::platform::report_stack_overflows();
#if PROBE_COUNTS
  baseline = live.load();
  std::atexit(&report_leftovers);
#endif
  return velmor::run_main_thread([&] {
    velmor::shell::ContextStepOptions options;
    velmor::context::ContextLiterals literals{"1.1", &velmor::permissions::shipped_policy_literals()};
    if (mode == "bad-version") options.literals = &literals;
    if (mode == "no-thread") options.stack_size = std::size_t{1} << 62;
    if (mode == "overflow") {
      options.stack_size = overflow_stack;
      options.on_thread = [] { std::printf("%zu\n", recurse(0)); };
    }
    if (mode == "main-overflow") std::printf("%zu\n", recurse(0));
    auto context = velmor::shell::run_context_step(options);
    std::printf("built %s %s\n", context.package.app_name.c_str(), context.settings.identifier.c_str());
    return 0;
  });
}
