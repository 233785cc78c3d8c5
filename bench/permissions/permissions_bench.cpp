/*
 * Times checks against the shipped access-control policy: page calls granted or refused by command
 * key, window or caller origin, the form that returns the fitting grants, one open_url check,
 * building the policy, and one label glob. acl() builds the policy once into a function-local
 * static, so only BM_BuildAccessControl pays for construction. Every caller address is made from
 * the build's product host, except the foreign origin.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "context/permissions/access_control.hpp"
#include "context/permissions/check_open_url.hpp"
#include "context/permissions/check_page_call.hpp"
#include "lib/glob/glob.hpp"
#include "velmor/build_settings.hpp"

namespace {

using velmor::permissions::AccessControl;

// Built on first use and shared by every benchmark after that. Initialisation of the static is
// thread-safe by the language rules.
const AccessControl& acl() {
  static const AccessControl built = velmor::permissions::build_access_control(
      velmor::permissions::shipped_policy_literals(), std::source_location::current());
  return built;
}

// Dereferences the parse result directly; every address passed in is a fixed literal form.
velmor::url::Url page(const std::string& address) { return *velmor::url::parse(address); }

void page_call(benchmark::State& state, const char* key, const char* window, const std::string& address) {
  const velmor::url::Url u = page(address);
  for (auto _ : state) {
    // Only the key, the window argument and the caller URL vary across benchmarks. The argument
    // before the window is always "main".
    auto r = velmor::permissions::check_page_call(acl(), key, "main", window, u);
    benchmark::DoNotOptimize(r);
  }
}

void BM_PageCallGrantedExact(benchmark::State& s) {
  page_call(s, "save_download", "main", "https://" + std::string(velmor::build::product_host) + "/app?x=1");
}
void BM_PageCallGrantedSubdomain(benchmark::State& s) {
  page_call(s, "plugin:window|inner_size", "main", "https://app." + std::string(velmor::build::product_host) + "/");
}
// Same origin and window as the exact case; only the command key differs.
void BM_PageCallRefusedUnknownKey(benchmark::State& s) {
  page_call(s, "plugin:window|set_title", "main", "https://" + std::string(velmor::build::product_host) + "/");
}
// Same key and window as the exact case; only the origin differs.
void BM_PageCallRefusedOrigin(benchmark::State& s) { page_call(s, "save_download", "main", "https://evil.example/"); }
void BM_PageCallRefusedWindow(benchmark::State& s) {
  // Only the window label differs from the exact case.
  page_call(s, "save_download", "other", "https://" + std::string(velmor::build::product_host) + "/");
}

// The form that hands the fitting grants on: one rule copied per call.
void BM_PageCallGrantsCopied(benchmark::State& state) {
  // Same key and caller as BM_PageCallGrantedSubdomain, so the two differ only by the copying of
  // the grants.
  const velmor::url::Url u = page("https://app." + std::string(velmor::build::product_host) + "/");
  for (auto _ : state) {
    auto r = velmor::permissions::page_call_grants(acl(), "plugin:window|inner_size", "main", "main", u);
    benchmark::DoNotOptimize(r);
  }
}

void BM_BuildAccessControl(benchmark::State& state) {
  for (auto _ : state) {
    // Builds the whole policy from the shipped literals on every iteration. The source location is
    // taken fresh each time as well.
    AccessControl built = velmor::permissions::build_access_control(velmor::permissions::shipped_policy_literals(),
                                                                    std::source_location::current());
    benchmark::DoNotOptimize(built);
  }
}

void BM_OpenUrlAllowed(benchmark::State& state) {
  for (auto _ : state) {
    auto r = velmor::permissions::check_open_url(acl(), "https://example.com/some/page?x=1", std::nullopt);
    benchmark::DoNotOptimize(r);
  }
}

void BM_LabelGlobWildcards(benchmark::State& state) {
  // Read with the usual glob meaning, the star must stop at the last dash: "in-window", then "-",
  // "4" for [0-9] and "2" for ?. The match therefore has to backtrack.
  const velmor::glob::Glob g = *velmor::glob::Glob::compile_label("ma*-[0-9]?");
  for (auto _ : state) benchmark::DoNotOptimize(g.matches("main-window-42"));
}

BENCHMARK(BM_PageCallGrantedExact);
BENCHMARK(BM_PageCallGrantedSubdomain);
BENCHMARK(BM_PageCallRefusedUnknownKey);
BENCHMARK(BM_PageCallRefusedOrigin);
BENCHMARK(BM_PageCallRefusedWindow);
BENCHMARK(BM_PageCallGrantsCopied);
BENCHMARK(BM_BuildAccessControl);
BENCHMARK(BM_OpenUrlAllowed);
BENCHMARK(BM_LabelGlobWildcards);

}  // namespace

BENCHMARK_MAIN();
