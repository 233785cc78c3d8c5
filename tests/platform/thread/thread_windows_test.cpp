/*
 * Tests on Windows how os_error_text and os_error_debug_text build their texts from
 * FormatMessageW, and how start_thread creates, sizes, describes and joins threads through
 * CreateThread and a wait. The fixtures replace entries in win::message_calls() and
 * win::thread_calls() in SetUp with capture-less lambdas. These record each call into static
 * vectors and then either call the real API or fake a reply or a failure. TearDown puts the saved
 * tables back. Checks that depend on system texts branch on running_under_wine().
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cwctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/panic.hpp"
#include "platform/os_error.hpp"
#include "platform/thread.hpp"
#include "platform/thread_id.hpp"
#include "platform/windows/message_calls.hpp"
#include "platform/windows/thread_calls.hpp"
#include "platform/windows/wide.hpp"
#include "tests/support/windows.hpp"

namespace velmor::platform {
namespace {

using test_support::running_under_wine;

// On Windows nothing is cut, not even a name with a two-byte UTF-8 character past byte 14.
TEST(OsThreadName, IsTheWholeName) {
  for (std::string_view name : {"", "main", "creating generated application context", "abcdefghijklmn\xc3\xa9z"}) {
    EXPECT_EQ(os_thread_name(name), name);
  }
}

TEST(OsErrorText, SystemMessageAndCode) {
  // Wine has message texts of its own; only the form is the same there.
  const std::string not_found = os_error_text(ERROR_FILE_NOT_FOUND);
  // Off Wine the system's text ends in a period. Under Wine only the suffix itself is checked, by
  // the next line.
  EXPECT_TRUE(not_found.ends_with(". (os error 2)") || running_under_wine()) << not_found;
  EXPECT_TRUE(not_found.ends_with(" (os error 2)")) << not_found;
  EXPECT_FALSE(not_found.starts_with(" (os error")) << "no text before the code";
  if (!running_under_wine()) {
    EXPECT_EQ(os_error_text(ERROR_ACCESS_DENIED), "Access is denied. (os error 5)");
  }
  // No trailing line break of the system's text is kept.
  EXPECT_EQ(os_error_text(ERROR_ACCESS_DENIED).find('\n'), std::string::npos);
}

TEST(OsErrorText, ACodeWithoutAMessage) {
  // 0x0FFFFFFF is 268435455, a code with no system text. The text therefore falls back to naming
  // the error that FormatMessageW itself returned.
  const std::string text = os_error_text(0x0FFFFFFF);
  EXPECT_TRUE(text.starts_with("OS Error 268435455 (FormatMessageW() returned error ")) << text;
  EXPECT_TRUE(text.ends_with(") (os error 268435455)")) << text;
}

// A code with FACILITY_NT_BIT is an NTSTATUS: its text is NTDLL's for the
// status without the bit, which the system's own table does not hold. Wine's
// NTDLL carries no message table at all, so there FormatMessageW fails with
// ERROR_RESOURCE_TYPE_NOT_FOUND (1813), where the system's table would give
// ERROR_MR_MID_NOT_FOUND (317): the code still shows which table was asked.
TEST(OsErrorText, AnNtStatusCodeIsLookedUpInNtdll) {
  constexpr DWORD nt_bit = 0x10000000;
  for (const DWORD status : {DWORD{0xC0000022} /* STATUS_ACCESS_DENIED */, DWORD{0xC0000034} /* name not found */}) {
    // Setting the bit gives codes such as 0xD0000022, which are negative once cast to int.
    const int code = static_cast<int>(status | nt_bit);
    const std::string text = os_error_text(code);
    const std::string tail = " (os error " + std::to_string(code) + ")";
    if (running_under_wine()) {
      EXPECT_EQ(text, "OS Error " + std::to_string(code) + " (FormatMessageW() returned error 1813)" + tail);
      continue;
    }
    // The expected text is built from NTDLL's own message for the status without the bit. It is
    // trimmed of trailing white space, just as os_error_text trims it.
    wchar_t buffer[2048];
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                                          ::GetModuleHandleW(L"NTDLL.DLL"), status, 0, buffer, 2048, nullptr);
    ASSERT_NE(length, 0U) << "NTDLL has a text for " << status;
    std::wstring ntdll_text(buffer, length);
    while (!ntdll_text.empty() && std::iswspace(ntdll_text.back())) ntdll_text.pop_back();
    EXPECT_EQ(text, wide::to_utf8(ntdll_text) + tail);
  }
  if (!running_under_wine()) {
    EXPECT_TRUE(os_error_text(static_cast<int>(0xD0000022)).starts_with("{Access Denied}"))
        << os_error_text(static_cast<int>(0xD0000022));
  }
  // Without the bit the same number is the system table's, which has no text for it.
  EXPECT_EQ(os_error_text(static_cast<int>(0xC0000022)),
            "OS Error -1073741790 (FormatMessageW() returned error 317) (os error -1073741790)");
}

// One recorded FormatMessageW call. arguments only tells whether an argument list was passed, and
// the output buffer is not kept.
struct Formatted {
  DWORD flags;
  LPCVOID source;
  DWORD id;
  DWORD language;
  DWORD size;
  bool arguments;
};

// FormatMessageW as it is called; with `reply` set, that text is the system's answer.
class MessageRecorder : public ::testing::Test {
 protected:
  // The replacement is a capture-less lambda, so it reaches the recorded state only through the
  // static members below.
  void SetUp() override {
    saved_ = win::message_calls();
    asked.clear();
    reply.reset();
    win::message_calls().format_message = [](DWORD flags, LPCVOID source, DWORD id, DWORD language, LPWSTR buffer,
                                             DWORD size, va_list* arguments) -> DWORD {
      asked.push_back({flags, source, id, language, size, arguments != nullptr});
      // With no reply set, the real call answers and the recorder only watches.
      if (!reply) return ::FormatMessageW(flags, source, id, language, buffer, size, arguments);
      // The reply is written into the caller's buffer with a terminator. Its length is returned as
      // the count of units, as FormatMessageW reports it.
      reply->copy(buffer, reply->size());
      buffer[reply->size()] = L'\0';
      return static_cast<DWORD>(reply->size());
    };
  }
  void TearDown() override { win::message_calls() = saved_; }

  // These are static so the lambda can reach them. SetUp clears both, so nothing carries over from
  // one test to the next.
  static inline std::vector<Formatted> asked;
  static inline std::optional<std::wstring> reply;

 private:
  win::MessageCalls saved_;
};

TEST_F(MessageRecorder, AsksWithoutInsertsInTheSystemsLanguageWithRoomFor2048Units) {
  (void)os_error_text(ERROR_ACCESS_DENIED);
  (void)os_error_text(static_cast<int>(0xD0000022));
  // The second call, for 0xD0000022 with FACILITY_NT_BIT set, goes to NTDLL's table with the bit
  // stripped from the id.
  ASSERT_EQ(asked.size(), 2U);
  EXPECT_EQ(asked[0].flags, static_cast<DWORD>(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS));
  EXPECT_EQ(asked[0].source, nullptr);
  EXPECT_EQ(asked[0].id, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(asked[1].flags, static_cast<DWORD>(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS));
  EXPECT_EQ(asked[1].source, ::GetModuleHandleW(L"NTDLL.DLL"));
  EXPECT_EQ(asked[1].id, 0xC0000022U) << "without FACILITY_NT_BIT";
  for (const Formatted& call : asked) {
    EXPECT_EQ(call.language, 0U) << "the system's own choice of language";
    EXPECT_EQ(call.size, 2048U);
    EXPECT_FALSE(call.arguments);
  }
}

TEST_F(MessageRecorder, TheTextLosesItsTrailingWhiteSpaceAndMustBeValidUtf16) {
  struct Case {
    std::wstring text;
    std::string shown;
  };
  const std::string invalid = "OS Error 5 (FormatMessageW() returned invalid UTF-16)";
  // Each reply is set before the call. Trailing spaces, tabs and CR LF are dropped, while inner
  // line breaks stay. A surrogate pair becomes one four-byte UTF-8 sequence. Any unpaired or
  // reversed surrogate replaces the whole text with the invalid-UTF-16 fallback.
  const Case cases[] = {
      {L"Refused.\r\n", "Refused."},           {L"Refused. \t \r\n", "Refused."},
      {L"Two\r\nlines.\r\n", "Two\r\nlines."}, {L"Emoji \xD83D\xDE00\r\n", "Emoji \xF0\x9F\x98\x80"},
      {L"Lone \xD800 high\r\n", invalid},      {L"Lone low \xDC00", invalid},
      {L"Reversed \xDE00\xD83D.", invalid},
  };
  for (const Case& c : cases) {
    reply = c.text;
    EXPECT_EQ(os_error_text(ERROR_ACCESS_DENIED), c.shown + " (os error 5)");
  }
}

TEST(OsErrorText, DebugFormNamesTheKind) {
  struct Case {
    DWORD code;
    std::string_view kind;
  };
  // Only the code and the kind are checked exactly, because the message between the quotes comes
  // from the system and differs under Wine.
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, "NotFound"},        {ERROR_PATH_NOT_FOUND, "NotFound"},
      {ERROR_ACCESS_DENIED, "PermissionDenied"}, {ERROR_FILE_EXISTS, "AlreadyExists"},
      {ERROR_ALREADY_EXISTS, "AlreadyExists"},   {ERROR_NOT_ENOUGH_MEMORY, "OutOfMemory"},
      {ERROR_INVALID_PARAMETER, "InvalidInput"}, {ERROR_DISK_FULL, "StorageFull"},
      {ERROR_BROKEN_PIPE, "BrokenPipe"},         {0x0FFFFFFF, "Uncategorized"},
  };
  for (const auto& c : cases) {
    const std::string text = os_error_debug_text(static_cast<int>(c.code));
    const std::string head = "Os { code: " + std::to_string(c.code) + ", kind: " + std::string(c.kind) +
                             ", message: \"";
    EXPECT_TRUE(text.starts_with(head)) << text;
    EXPECT_TRUE(text.ends_with("\" }")) << text;
  }
}

TEST(LastOsError, IsTheThreadsLastError) {
  ::SetLastError(ERROR_SHARING_VIOLATION);
  EXPECT_EQ(last_os_error(), static_cast<int>(ERROR_SHARING_VIOLATION));
}

TEST(StartThread, RunsWithTheReservedStackAndItsDescription) {
  constexpr std::size_t eight_mib = std::size_t{8} * 1024 * 1024;
  std::string report_name;
  Result<CurrentThreadInfo> info = fail("not run");
  std::uint64_t inner_id = 0;
  auto thread = start_thread("creating generated application context", eight_mib, [&] {
    report_name = current_thread_name();
    info = current_thread_info();
    inner_id = current_thread_id();
  });
  ASSERT_TRUE(thread.has_value()) << thread.error().text;
  ASSERT_TRUE(thread->join().has_value());
  ASSERT_TRUE(info.has_value()) << info.error().text;
  EXPECT_EQ(info->stack_size, eight_mib);
  // Unlike the 15-byte cut on other systems, the full name reaches the OS as the thread
  // description.
  EXPECT_EQ(info->os_name, "creating generated application context");
  EXPECT_EQ(report_name, "creating generated application context");
  EXPECT_NE(inner_id, current_thread_id());
}

// The size is the reservation, rounded up by Windows only to its allocation
// granularity of 64 KiB; taken as the committed part instead, 1.5 MiB would
// reserve 2 MiB. Each thread keeps its stack guarantee of 20,480 bytes
// (SetThreadStackGuarantee). Wine reserves the size whatever the flags say,
// and no less than 1 MiB: the recorded call below shows the flag there.
TEST(StartThread, TheSizeIsTheReservationAndTheGuaranteeIsSet) {
  // 1536 KiB is 24 steps of 64 KiB, so a reservation keeps it exactly; 8 MiB checks a larger size
  // the same way.
  for (const std::size_t size : {std::size_t{1536} * 1024, std::size_t{8} * 1024 * 1024}) {
    Result<CurrentThreadInfo> info = fail("not run");
    ULONG guarantee = 0;
    auto thread = start_thread("sized", size, [&] {
      info = current_thread_info();
      ::SetThreadStackGuarantee(&guarantee);  // 0 asks for the current value
    });
    ASSERT_TRUE(thread.has_value()) << thread.error().text;
    ASSERT_TRUE(thread->join().has_value());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->stack_size, size);
    EXPECT_EQ(guarantee, 20480U) << size;
  }
}

// One recorded CreateThread call. The routine and its parameter are passed on but not kept.
struct Created {
  LPSECURITY_ATTRIBUTES security;
  SIZE_T stack_size;
  DWORD flags;
  LPDWORD thread_id;
};

// CreateThread as it is called, recorded on the way to the system's.
class ThreadRecorder : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = win::thread_calls();
    created.clear();
    win::thread_calls().create_thread = [](LPSECURITY_ATTRIBUTES security, SIZE_T stack_size,
                                           LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD flags,
                                           LPDWORD thread_id) -> HANDLE {
      created.push_back({security, stack_size, flags, thread_id});
      // The real call still runs, so the thread starts and can be joined as usual.
      return ::CreateThread(security, stack_size, routine, parameter, flags, thread_id);
    };
  }
  void TearDown() override { win::thread_calls() = saved_; }

  static inline std::vector<Created> created;

 private:
  win::ThreadCalls saved_;
};

TEST_F(ThreadRecorder, ReservesTheStackAndAsksForNothingElse) {
  constexpr std::size_t eight_mib = std::size_t{8} * 1024 * 1024;
  bool ran = false;
  auto thread = start_thread("creating generated application context", eight_mib, [&] { ran = true; });
  ASSERT_TRUE(thread.has_value()) << thread.error().text;
  ASSERT_TRUE(thread->join().has_value());
  EXPECT_TRUE(ran);
  ASSERT_EQ(created.size(), 1U);
  EXPECT_EQ(created[0].security, nullptr) << "the system's default security";
  EXPECT_EQ(created[0].stack_size, eight_mib);
  // Only STACK_SIZE_PARAM_IS_A_RESERVATION is set. With no CREATE_SUSPENDED, the thread runs as
  // soon as it is created.
  EXPECT_EQ(created[0].flags, static_cast<DWORD>(STACK_SIZE_PARAM_IS_A_RESERVATION)) << "started at once";
  EXPECT_EQ(created[0].thread_id, nullptr) << "no thread id is asked for";
}

struct Waited {
  HANDLE handle;
  DWORD milliseconds;
};

// The join's wait: recorded, and made to fail as a wait on a bad handle does.
class FailingWait : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = win::thread_calls();
    waited.clear();
    // After the real wait, the fake reports WAIT_FAILED with ERROR_INVALID_HANDLE as the last
    // error. join must then turn that last error into its error text.
    win::thread_calls().wait_for_object = [](HANDLE handle, DWORD milliseconds) -> DWORD {
      waited.push_back({handle, milliseconds});
      ::WaitForSingleObject(handle, INFINITE);  // the thread is done before the handle goes
      ::SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    };
  }
  void TearDown() override { win::thread_calls() = saved_; }

  static inline std::vector<Waited> waited;

 private:
  win::ThreadCalls saved_;
};

TEST_F(FailingWait, GivesTheSystemsErrorAndClosesTheHandle) {
  auto thread = start_thread("waited", std::size_t{1} << 20, [] {});
  ASSERT_TRUE(thread.has_value()) << thread.error().text;
  auto joined = thread->join();
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().text, os_error_text(ERROR_INVALID_HANDLE));
  ASSERT_EQ(waited.size(), 1U);
  EXPECT_EQ(waited[0].milliseconds, INFINITE);
  DWORD flags = 0;
  // GetHandleInformation fails on a closed handle, so false here shows that join closed it even
  // though the wait failed.
  EXPECT_FALSE(::GetHandleInformation(waited[0].handle, &flags)) << "the handle is closed after a failed wait";
  EXPECT_FALSE(thread->joinable());
}

TEST(StartThread, JoinWaitsWithoutLimitAndClosesTheHandle) {
  win::ThreadCalls saved = win::thread_calls();
  // These are static because the capture-less lambda can only reach state that is not captured.
  static HANDLE seen = nullptr;
  static DWORD limit = 0;
  win::thread_calls().wait_for_object = [](HANDLE handle, DWORD milliseconds) -> DWORD {
    seen = handle;
    limit = milliseconds;
    return ::WaitForSingleObject(handle, milliseconds);
  };
  std::atomic<bool> done{false};
  // The body sleeps, so done being true after join shows that join waited for the body rather than
  // returning at once.
  auto thread = start_thread("slow", std::size_t{1} << 20, [&] {
    ::Sleep(200);
    done = true;
  });
  ASSERT_TRUE(thread.has_value()) << thread.error().text;
  const bool joined = thread->join().has_value();
  // The table is restored by hand right after the join, because this test has no fixture TearDown
  // to do it.
  win::thread_calls() = saved;
  EXPECT_TRUE(joined);
  EXPECT_TRUE(done.load()) << "join returns only once the body is done";
  EXPECT_EQ(limit, INFINITE);
  DWORD flags = 0;
  EXPECT_FALSE(::GetHandleInformation(seen, &flags)) << "the handle is closed after the wait";
}

TEST(StartThread, FailureReleasesTheBodyUnrun) {
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  bool ran = false;
  // No machine can reserve a stack this large.
  auto thread = start_thread("never", std::size_t{1} << 62, [held = std::move(held), &ran] { ran = *held == 1; });
  ASSERT_FALSE(thread.has_value());
  // The exact code is not fixed here, only that the failure comes in the debug form of an OS
  // error.
  EXPECT_TRUE(thread.error().text.starts_with("Os { code: ")) << thread.error().text;
  EXPECT_FALSE(ran);
  // The body, and with it the only owner of held, is destroyed without running.
  EXPECT_TRUE(watch.expired());
}

TEST(StartThread, JoinOnce) {
  std::atomic<int> runs{0};
  auto thread = start_thread("once", std::size_t{1} << 20, [&] { ++runs; });
  ASSERT_TRUE(thread.has_value());
  EXPECT_TRUE(thread->joinable());
  EXPECT_TRUE(thread->join().has_value());
  EXPECT_FALSE(thread->joinable());
  auto again = thread->join();
  ASSERT_FALSE(again.has_value());
  // The second join fails like a wait on a closed handle, with the text of ERROR_INVALID_HANDLE.
  EXPECT_EQ(again.error().text, os_error_text(ERROR_INVALID_HANDLE));
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace velmor::platform
