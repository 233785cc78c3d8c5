/*
 * Times the URL library: parsing an absolute address, resolving a relative one against a base,
 * parsing a host with non-ASCII letters, and serialising back to href. It also times two pattern
 * matches, one over a wildcard subdomain and one where the host only begins with the pattern's
 * host. Each benchmark prepares its inputs outside the timed loop.
 */
#include <benchmark/benchmark.h>

#include "lib/url/url.hpp"
#include "lib/urlpattern/urlpattern.hpp"

namespace {

void BM_ParseTypical(benchmark::State& state) {
  for (auto _ : state) {
    auto url = velmor::url::parse("https://velmor.ai/chat/123?x=1#y");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseTypical);

void BM_ParseWithBase(benchmark::State& state) {
  const auto base = *velmor::url::parse("https://velmor.ai/chat/123?x=1#y");
  for (auto _ : state) {
    auto url = velmor::url::parse("../settings/profile?tab=2#top", &base);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseWithBase);

void BM_ParseInternationalHost(benchmark::State& state) {
  for (auto _ : state) {
    // The literal is split because a hex escape takes every hex digit that follows, and the "c" of
    // "cher" would otherwise join \xBC.
    auto url = velmor::url::parse(
        "https://b\xC3\xBC"
        "cher.example/chat/123?x=1#y");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseInternationalHost);

void BM_Serialise(benchmark::State& state) {
  const auto url = *velmor::url::parse("https://velmor.ai/chat/123?x=1#y");
  for (auto _ : state) {
    auto href = url.href();
    benchmark::DoNotOptimize(href);
  }
}
BENCHMARK(BM_Serialise);

void BM_PatternMatchSubdomain(benchmark::State& state) {
  // compile's result is dereferenced and then used through ->, so the compiled pattern is held by
  // pointer inside the result.
  const auto pattern = *velmor::urlpattern::UrlPattern::compile("https://*.velmor.ai");
  const auto url = *velmor::url::parse("https://app.velmor.ai/chat/123?x=1#y");
  for (auto _ : state) benchmark::DoNotOptimize(pattern->matches(url));
}
BENCHMARK(BM_PatternMatchSubdomain);

void BM_PatternMatchOriginRefused(benchmark::State& state) {
  const auto pattern = *velmor::urlpattern::UrlPattern::compile("https://velmor.ai");
  // The host begins with "velmor.ai" but belongs to another domain, so this shows the cost of a
  // refusal that a plain prefix test would not give.
  const auto url = *velmor::url::parse("https://velmor.ai.evil.example/chat/123?x=1#y");
  for (auto _ : state) benchmark::DoNotOptimize(pattern->matches(url));
}
BENCHMARK(BM_PatternMatchOriginRefused);

}  // namespace

BENCHMARK_MAIN();
