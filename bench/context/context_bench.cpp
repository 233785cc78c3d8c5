#include <benchmark/benchmark.h>

#include "context/app_context.hpp"
#include "src/main/context_step.hpp"

namespace {

void BM_BuildAppContext(benchmark::State& state) {
  for (auto _ : state) {
    auto ctx = velmor::context::build_app_context(velmor::context::BuiltInAssets{});
    benchmark::DoNotOptimize(ctx);
  }
}
BENCHMARK(BM_BuildAppContext);

// The whole step as start-up runs it: thread with its 8 MiB stack, build, join.
void BM_ContextStep(benchmark::State& state) {
  for (auto _ : state) {
    auto ctx = velmor::shell::run_context_step();
    benchmark::DoNotOptimize(ctx);
  }
}
BENCHMARK(BM_ContextStep);

}  // namespace

BENCHMARK_MAIN();
