/*
 * Checks the panic report layout, that only the first report of a process carries the debugger
 * hint, that the source path is cut to start at the source tree, how thread names are kept and
 * cut, and how catch_panic and run_main_thread turn a panic into an error or an exit code.
 */
#include "lib/core/panic.hpp"

#include <gtest/gtest.h>

#include "tests/lib/core/panic_test_header.hpp"

#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>
#include <thread>

namespace velmor {
namespace {

constexpr std::string_view hint =
    "note: run the program under a debugger with a breakpoint on velmor::panic to see a backtrace\n";

// Used as the thread id source so the reports in the death test carry a known id.
std::uint64_t fixed_id() { return 4242; }

TEST(PanicReport, Layout) {
  struct Case {
    std::string_view thread;
    std::uint64_t id;
    std::string_view message;
    bool first;
    std::string expected_head;
  };
  const auto here = std::source_location::current();
  // The expected position is cut from the first "tests/" on, since the report shows paths relative
  // to the source tree.
  std::string pos = std::string(here.file_name()).substr(std::string(here.file_name()).find("tests/")) + ":" +
                    std::to_string(here.line()) + ":" + std::to_string(here.column());
  const Case cases[] = {
      {"main", 7, "boom", true, "\nthread 'main' (7) panicked at " + pos + ":\nboom\n"},
      {"main", 7, "boom", false, "\nthread 'main' (7) panicked at " + pos + ":\nboom\n"},
      {"creating generated application context", 123456, "two\nlines", false,
       "\nthread 'creating generated application context' (123456) panicked at " + pos + ":\ntwo\nlines\n"},
      {"main", 1, "", false, "\nthread 'main' (1) panicked at " + pos + ":\n\n"},
  };
  for (const auto& c : cases) {
    // Only a case marked first gets the hint after its message; an empty message still leaves a
    // line of its own.
    std::string expected = c.expected_head + (c.first ? std::string(hint) : "");
    EXPECT_EQ(panic_report(c.thread, c.id, c.message, here, c.first), expected) << c.message;
  }
}

TEST(PanicReport, PathShownRelativeToSourceTree) {
  auto report = panic_report("main", 1, "m", std::source_location::current(), false);
  // No absolute path may show, only the one that starts at tests/.
  EXPECT_EQ(report.find("/tests/lib/core/panic_test.cpp"), std::string::npos) << report;
  EXPECT_NE(report.find(" panicked at tests/lib/core/panic_test.cpp:"), std::string::npos) << report;
}

// The hint comes with the first report of a process only, and other cases of
// this program panic too, in any order: the case runs in a process of its own,
// started anew (the threadsafe style) rather than forked from this one.
TEST(Panic, WritesReportThenUnwinds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_thread_id_source(&fixed_id);
        testing::internal::CaptureStderr();
        std::source_location first_at;
        std::string caught;
        try {
          // The location is captured before the call and passed in, so the report's position is
          // known to the check below.
          first_at = std::source_location::current();
          panic("first failure", first_at);
        } catch (const PanicUnwind& unwind) {
          caught = unwind.message;
        }
        std::source_location second_at = std::source_location::current();
        auto second = catch_panic([&] { panic("second failure", second_at); });
        std::string err = testing::internal::GetCapturedStderr();
        set_thread_id_source(nullptr);

        const std::string expected = panic_report("main", 4242, "first failure", first_at, true) +
                                     panic_report("main", 4242, "second failure", second_at, false);
        const bool unwound = caught == "first failure" && !second.has_value() &&
                             second.error().message == "second failure";
        if (!unwound || err != expected) {
          // On a mismatch the details go to standard error and code 1 fails the expectation of
          // code 0; the empty pattern accepts any standard error.
          std::fprintf(stderr, "caught: %s\nreports:\n%s\nexpected:\n%s\n", caught.c_str(), err.c_str(),
                       expected.c_str());
          std::exit(1);
        }
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Panic, ThreadNames) {
  EXPECT_EQ(current_thread_name(), "main");
  std::string unnamed, named;
  std::thread([&] {
    unnamed = current_thread_name();
    set_current_thread_name("worker with a long name");
    named = current_thread_name();
  }).join();
  // A thread with no name set reports "<unnamed>".
  EXPECT_EQ(unnamed, "<unnamed>");
  EXPECT_EQ(named, "worker with a long name");
  // A name set on another thread does not leak into this one.
  EXPECT_EQ(current_thread_name(), "main");
}

TEST(Panic, AThreadNamePastItsRoomIsCutWhereACharacterBegins) {
  const std::string long_name = std::string(255, 'a') + "\xC3\xA9" + std::string(10, 'b');
  std::string kept;
  std::thread([&] {
    set_current_thread_name(long_name);
    kept = current_thread_name();
  }).join();
  // The two-byte character would not fit whole, so the name ends before its first byte rather than
  // between its bytes, and the rest is dropped.
  EXPECT_EQ(kept, std::string(255, 'a'));
}

TEST(Panic, ReportNamesThePanickingThread) {
  testing::internal::CaptureStderr();
  std::thread([] {
    set_current_thread_name("helper");
    auto r = catch_panic([] { panic("inside helper"); });
    EXPECT_FALSE(r.has_value());
  }).join();
  std::string err = testing::internal::GetCapturedStderr();
  // rfind from position 0 tests only for a prefix: the report must open with its empty line and
  // the helper's name.
  EXPECT_EQ(err.rfind("\nthread 'helper' (0) panicked at tests/lib/core/panic_test.cpp:", 0), 0u) << err;
  EXPECT_NE(err.find(":\ninside helper\n"), std::string::npos) << err;
}

TEST(Panic, TopOfThreadHelpers) {
  EXPECT_EQ(run_main_thread([] { return 0; }), 0);
  EXPECT_EQ(run_main_thread([] { return 3; }), 3);
  testing::internal::CaptureStderr();
  // A panic inside run_main_thread is returned as code 101.
  EXPECT_EQ(run_main_thread([]() -> int { panic("start-up failed"); }), 101);
  auto value = catch_panic([] { return std::string("built"); });
  auto none = catch_panic([] {});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, "built");
  // A function returning nothing still gives a filled result.
  EXPECT_TRUE(none.has_value());
}

// A panic raised in a header reached through the include root.
TEST(PanicInHeader, PathShownRelativeToSourceTree) {
  testing::internal::CaptureStderr();
  auto r = catch_panic([] { panic_in_header(); });
  std::string err = testing::internal::GetCapturedStderr();
  // The panic is raised in the header, and the report's path shows that header relative to the
  // source tree.
  EXPECT_FALSE(r.has_value());
  EXPECT_NE(err.find(" panicked at tests/lib/core/panic_test_header.hpp:"), std::string::npos) << err;
}

}  // namespace
}  // namespace velmor
