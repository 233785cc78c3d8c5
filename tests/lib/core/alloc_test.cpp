/*
 * Runs the allocation probe in a child process for each throwing allocation form and checks that a
 * failed request of 2^62 bytes prints one fixed line and aborts, that the nothrow form still
 * returns null, and that aligned requests come back aligned.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "tests/support/probe.hpp"

namespace velmor {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_asan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The nested test keeps compilers without __has_feature from parsing it; the sanitizer replaces
// the allocator, so the tests below that need the default one skip under it.
constexpr bool under_asan = true;
#else
constexpr bool under_asan = false;
#endif
#else
constexpr bool under_asan = false;
#endif

using test_support::run_probe;

TEST(AllocationFailure, ReportsSizeAndAbortsAtOnce) {
  if (under_asan) GTEST_SKIP() << "the sanitizer's allocator reports its own out-of-memory error";
  for (const char* mode : {"new", "new[]", "aligned", "startup-thread"}) {
    auto r = run_probe(VELMOR_ALLOC_PROBE, {mode});
    EXPECT_EQ(r.err, "memory allocation of 4611686018427387904 bytes failed\n") << mode;
    // Ended by the abort, not by an exit code, and nothing buffered was flushed.
    EXPECT_FALSE(r.exited) << mode;
#ifdef _WIN32
    // The fail-fast end, which no handler sees: STATUS_STACK_BUFFER_OVERRUN.
    EXPECT_EQ(static_cast<std::uint32_t>(r.exit_code), 0xC0000409U) << mode;
#else
    EXPECT_EQ(r.signal, SIGABRT) << mode;
#endif
    EXPECT_EQ(r.out, "") << mode;
    EXPECT_EQ(r.err.find("panicked"), std::string::npos) << "no report, no start-up failure line";
  }
}

TEST(AllocationFailure, NothrowFormsStillReturnNull) {
  if (under_asan) GTEST_SKIP() << "the sanitizer's allocator is in place";
  auto r = run_probe(VELMOR_ALLOC_PROBE, {"nothrow"});
  // At a normal exit the buffered "before" line is written ahead of the result.
  EXPECT_EQ(r.out, "before\nnothrow gave null\n");
  EXPECT_EQ(r.err, "");
}

TEST(AllocationFailure, AlignedFormsHonourAlignment) {
  auto r = run_probe(VELMOR_ALLOC_PROBE, {"small"});
  EXPECT_EQ(r.out, "before\naligned yes\n");
}

}  // namespace
}  // namespace velmor
