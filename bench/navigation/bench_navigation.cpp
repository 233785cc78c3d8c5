// The per-navigation host test, with the allocations it makes per call
// (none are expected, also for hosts too long for the short-string buffer).
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <benchmark/benchmark.h>

#include "src/navigation/navigation_policy.hpp"

namespace {
std::atomic<long> allocations{0};
}  // namespace

// GCC takes the free() below for a mismatch with the operator new it cannot
// see is this one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

void StaysInWindow(benchmark::State& state, const char* address) {
  const auto url = velmor::url::parse(address).value();
  long calls = 0;
  const long before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmor::navigation::stays_in_window(url, "velmor.ai"));
    ++calls;
  }
  state.counters["allocations_per_call"] = static_cast<double>(allocations.load() - before) /
                                           static_cast<double>(calls == 0 ? 1 : calls);
}

BENCHMARK_CAPTURE(StaysInWindow, product_host, "https://velmor.ai/");
BENCHMARK_CAPTURE(StaysInWindow, deep_subdomain, "https://eu-west.files.cdn.velmor.ai/a");
BENCHMARK_CAPTURE(StaysInWindow, no_host, "about:blank");
BENCHMARK_CAPTURE(StaysInWindow, other_long_host, "https://downloads.example-mirror.test/x");

}  // namespace

BENCHMARK_MAIN();
