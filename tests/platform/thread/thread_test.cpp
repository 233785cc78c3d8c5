/*
 * Tests, on non-Windows systems only, how thread names are cut for the OS, how OS error codes
 * become display and debug texts, and how start_thread starts, names, sizes and joins a thread.
 * The thread tests run a body that records what it sees from inside, then join it and compare that
 * with the caller's view. The failure tests check the error text and that the body was destroyed
 * without running.
 */
#include "platform/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "lib/core/panic.hpp"
#include "platform/os_error.hpp"
#include "platform/thread_id.hpp"

namespace velmor::platform {
namespace {

// Windows' own codes, texts and thread descriptions: thread_windows_test.cpp.
#ifndef _WIN32

TEST(OsThreadName, CutToTheLinuxLimit) {
  struct Case {
    std::string_view name;
    std::string_view os_name;
  };
  // Names longer than 15 bytes are cut to 15, and the cut moves back to the start of any UTF-8
  // sequence it would split. In the last case é sits at offsets 13 and 14, so it fits whole.
  const Case cases[] = {
      {"", ""},
      {"main", "main"},
      {"exactly-15-char", "exactly-15-char"},
      {"sixteen-chars-xx", "sixteen-chars-x"},
      {"creating generated application context", "creating genera"},
      // Never inside a UTF-8 sequence: "é" is two bytes at offsets 14 and 15.
      {"abcdefghijklmn\xc3\xa9z", "abcdefghijklmn"},
      {"abcdefghijklm\xc3\xa9z", "abcdefghijklm\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(os_thread_name(c.name), c.os_name) << c.name;
}

TEST(OsErrorText, MessageAndCode) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(11), "Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(os_error_text(99999), "Unknown error 99999 (os error 99999)");
}

TEST(OsErrorText, DebugFormNamesTheKind) {
  struct Case {
    int code;
    std::string_view text;
  };
  // Each debug text names a kind grouped from the code: 1 and 13 both map to PermissionDenied, and
  // an unknown code maps to Uncategorized.
  const Case cases[] = {
      {11, R"(Os { code: 11, kind: WouldBlock, message: "Resource temporarily unavailable" })"},
      {12, R"(Os { code: 12, kind: OutOfMemory, message: "Cannot allocate memory" })"},
      {22, R"(Os { code: 22, kind: InvalidInput, message: "Invalid argument" })"},
      {1, R"(Os { code: 1, kind: PermissionDenied, message: "Operation not permitted" })"},
      {13, R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })"},
      {2, R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })"},
      {99999, R"(Os { code: 99999, kind: Uncategorized, message: "Unknown error 99999" })"},
  };
  for (const auto& c : cases) EXPECT_EQ(os_error_debug_text(c.code), c.text) << c.code;
}

TEST(StartThread, RunsWithTheReservedStackAndItsName) {
  constexpr std::size_t eight_mib = std::size_t{8} * 1024 * 1024;
  std::string report_name;
  // Starts as an error, so a body that never ran leaves a failure here rather than a stale
  // success.
  Result<CurrentThreadInfo> info = fail("not run");
  std::uint64_t inner_id = 0;
  auto thread = start_thread("a thread with a long descriptive name", eight_mib, [&] {
    report_name = current_thread_name();
    info = current_thread_info();
    inner_id = current_thread_id();
  });
  ASSERT_TRUE(thread.has_value()) << thread.error().text;
  ASSERT_TRUE(thread->join().has_value());
  ASSERT_TRUE(info.has_value()) << info.error().text;
  EXPECT_EQ(info->stack_size, eight_mib);
  // The OS name is the 15-byte cut of the given name, while current_thread_name still reports the
  // full name.
  EXPECT_EQ(info->os_name, "a thread with a");
  EXPECT_EQ(report_name, "a thread with a long descriptive name");
  // The body's id differs from the test thread's, which shows it ran on a new thread.
  EXPECT_NE(inner_id, current_thread_id());
}

TEST(StartThread, FailureReleasesTheBodyUnrun) {
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  bool ran = false;
  // No machine can map a stack this large.
  auto thread = start_thread("never", std::size_t{1} << 62, [held = std::move(held), &ran] { ran = *held == 1; });
  ASSERT_FALSE(thread.has_value());
  // A stack too large to map is reported as code 11, WouldBlock, and not as an out-of-memory
  // error.
  EXPECT_EQ(thread.error().text,
            R"(Os { code: 11, kind: WouldBlock, message: "Resource temporarily unavailable" })");
  EXPECT_FALSE(ran);
  // The moved-in shared_ptr was the only owner, so an expired watch shows that the failed start
  // destroyed the body.
  EXPECT_TRUE(watch.expired());
}

TEST(StartThread, StackBelowTheMinimumIsRefused) {
  // A stack of 16 bytes is below the smallest allowed and is refused as invalid input, code 22.
  auto thread = start_thread("tiny", 16, [] {});
  ASSERT_FALSE(thread.has_value());
  EXPECT_EQ(thread.error().text, R"(Os { code: 22, kind: InvalidInput, message: "Invalid argument" })");
}

TEST(StartThread, JoinOnce) {
  std::atomic<int> runs{0};
  auto thread = start_thread("once", std::size_t{1} << 20, [&] { ++runs; });
  ASSERT_TRUE(thread.has_value());
  EXPECT_TRUE(thread->joinable());
  EXPECT_TRUE(thread->join().has_value());
  EXPECT_FALSE(thread->joinable());
  // A second join has no thread left and fails with code 3.
  auto again = thread->join();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text, "No such process (os error 3)");
  EXPECT_EQ(runs.load(), 1);
}

#endif

}  // namespace
}  // namespace velmor::platform
