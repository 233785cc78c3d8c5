// The start-up thread on Windows. The test program starts itself again with a
// child mode as its first argument, prepared as the program's main() prepares
// its main thread, and looks at the child's exit status and error stream.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "context/permissions/access_control.hpp"
#include "lib/core/panic.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"
#include "platform/thread_id.hpp"
#include "platform/windows/lookup_calls.hpp"
#include "platform/windows/thread_calls.hpp"
#include "src/main/context_step.hpp"
#include "tests/support/windows.hpp"
#include "tests/support/probe.hpp"

namespace velmor::shell {
namespace {

namespace fs = std::filesystem;
using test_support::run_probe;
using test_support::running_under_wine;

constexpr const char* child_flag = "--velmor-child";
constexpr DWORD stack_overflow = 0xC00000FD;
constexpr std::size_t overflow_stack = std::size_t{1} << 20;

// Through the handles, as the overflow report is: the C streams would write "\r\n".
void write_to(DWORD stream, const std::string& text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(stream), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}
void write_error(const std::string& text) { write_to(STD_ERROR_HANDLE, text); }
void write_out(const std::string& text) { write_to(STD_OUTPUT_HANDLE, text); }

// The guarantee the system keeps for the calling thread: asking for 0 leaves
// it as it is and gives it back.
ULONG stack_guarantee() {
  ULONG size = 0;
  ::SetThreadStackGuarantee(&size);
  return size;
}

const bool child_mode = [] {
  const auto arguments = platform::process_arguments();
  if (arguments.size() < 3 || arguments[1] != "--velmor-child") return false;
  const std::string& mode = arguments[2];
  set_thread_id_source(&platform::current_thread_id);
  if (mode == "no-description") {
    platform::win::lookup_calls().find_function = [](HMODULE module, LPCSTR name) -> FARPROC {
      write_out(std::string("lookup ") + (module == ::GetModuleHandleA("kernel32") ? "kernel32 " : "elsewhere ") +
                name + "\n");
      return std::string_view(name) == "SetThreadDescription" ? nullptr : ::GetProcAddress(module, name);
    };
  }
  platform::name_main_thread();
  if (mode == "overflow") test_support::end_crash_without_debugger();
  platform::report_stack_overflows();
  // Run by the C runtime's exit, never by ExitProcess.
  std::atexit([] { write_out("exit handler\n"); });
  static const context::ContextLiterals bad_version{"1.1", &permissions::shipped_policy_literals()};
  const int code = run_main_thread([&] {
    ContextStepOptions options;
    if (mode == "bad-version") {
      options.literals = &bad_version;
      // Buffered in the C stream: only a flush before the end writes it.
      std::printf("buffered");
    }
    if (mode == "overflow") {
      options.stack_size = overflow_stack;
      options.on_thread = [] {
        write_error("id " + std::to_string(platform::current_thread_id()) + "\n");
        std::exit(test_support::overflow_the_stack(0));
      };
    }
    // The system's refusals, as a machine out of memory or a bad handle gives them.
    if (mode == "no-thread") {
      platform::win::thread_calls().create_thread = [](LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID,
                                                       DWORD, LPDWORD) -> HANDLE {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      };
    }
    if (mode == "no-join") {
      platform::win::thread_calls().wait_for_object = [](HANDLE, DWORD) -> DWORD {
        return ::WaitForSingleObject(nullptr, INFINITE);
      };
      // Never done: only the main thread's report can end the process.
      options.on_thread = [] { ::Sleep(INFINITE); };
    }
    if (mode == "no-description") {
      options.on_thread = [] {
        const auto info = platform::current_thread_info();
        write_out("thread '" + (info ? info->os_name : "?") + "'\n");
      };
    }
    if (mode == "guarantee") {
      options.on_thread = [] { write_out("thread " + std::to_string(stack_guarantee()) + "\n"); };
    }
    auto context = run_context_step(options);
    const auto info = platform::current_thread_info();
    write_out("main " + std::to_string(stack_guarantee()) + " '" + (info ? info->os_name : "?") + "'\nbuilt " +
              context.package.app_name + "\n");
    return 0;
  });
  std::_Exit(code);
}();

fs::path self() {
  auto path = platform::executable_path();
  EXPECT_TRUE(path.has_value());
  return path.value_or(fs::path());
}

TEST(ContextStepWindows, BuildsOnItsOwnThreadWithTheWholeNameAndAnEightMebibyteStack) {
  set_thread_id_source(&platform::current_thread_id);
  Result<platform::CurrentThreadInfo> info = fail("hook not run");
  std::string report_name;
  ContextStepOptions options;
  options.on_thread = [&] {
    info = platform::current_thread_info();
    report_name = current_thread_name();
  };
  context::AppContext ctx = run_context_step(options);
  set_thread_id_source(nullptr);
  ASSERT_TRUE(info.has_value()) << info.error().text;
  EXPECT_EQ(info->stack_size, 8388608U) << "8 MiB, whatever the constant says";
  EXPECT_EQ(info->os_name, startup_context_thread_name) << "a description is not cut short";
  EXPECT_EQ(report_name, startup_context_thread_name);
  EXPECT_EQ(ctx.package.app_name, "Velmor AI");
}

// The CreateThread call itself: wine reserves whatever it is given and
// commits it whole, so only the recorded arguments show what Windows gets.
TEST(ContextStepWindows, AsksCreateThreadForAnEightMebibyteReservation) {
  struct Asked {
    LPSECURITY_ATTRIBUTES security;
    SIZE_T stack_size;
    DWORD flags;
    LPDWORD thread_id;
  };
  static std::vector<Asked> asked;
  asked.clear();
  const platform::win::ThreadCalls saved = platform::win::thread_calls();
  platform::win::thread_calls().create_thread = [](LPSECURITY_ATTRIBUTES security, SIZE_T stack_size,
                                                   LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD flags,
                                                   LPDWORD thread_id) -> HANDLE {
    asked.push_back({security, stack_size, flags, thread_id});
    return ::CreateThread(security, stack_size, routine, parameter, flags, thread_id);
  };
  const context::AppContext ctx = run_context_step();
  platform::win::thread_calls() = saved;
  EXPECT_EQ(ctx.package.app_name, "Velmor AI");
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_EQ(asked[0].security, nullptr);
  EXPECT_EQ(asked[0].stack_size, SIZE_T{8388608});
  EXPECT_EQ(asked[0].flags, DWORD{0x00010000}) << "STACK_SIZE_PARAM_IS_A_RESERVATION and nothing else";
  EXPECT_EQ(asked[0].thread_id, nullptr);
}

// SetThreadStackGuarantee on the main thread (by the start-up preparation)
// and on the context thread (by the thread itself, before the build); the
// main thread's description "main" (SetThreadDescription).
TEST(ContextStepWindows, BothThreadsHaveTheirStackGuaranteeAndTheMainThreadItsName) {
  const auto outcome = run_probe(test_support::utf8_text(self()), {child_flag, "guarantee"});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "thread 20480\nmain 20480 'main'\nbuilt Velmor AI\n");
  EXPECT_EQ(outcome.err, "");
}

// A system without SetThreadDescription: looked up once, in kernel32, for the
// main thread; no thread gets a description and nothing is reported.
TEST(ContextStepWindows, WithoutSetThreadDescriptionTheThreadsStayUnnamed) {
  const auto outcome = run_probe(test_support::utf8_text(self()), {child_flag, "no-description"});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            "lookup kernel32 SetThreadDescription\nlookup kernel32 GetThreadDescription\nthread ''\n"
            "main 20480 ''\nbuilt Velmor AI\n");
  EXPECT_EQ(outcome.err, "");
}

// On Windows the overflow ends the whole process with the system's status
// once the report is out. Wine ends only the overflowing thread; the main
// thread then finds the result slot still held and stops with its own report
// and exit code 101.
TEST(ContextStepWindows, AnOverflowOnTheContextThreadIsReportedUnderItsName) {
  const auto outcome = run_probe(test_support::utf8_text(self()), {child_flag, "overflow"});
  const std::size_t line = outcome.err.find('\n');
  ASSERT_TRUE(outcome.err.starts_with("id ") && line != std::string::npos) << outcome.err;
  const std::string id = outcome.err.substr(3, line - 3);
  const std::string report = "\nthread '" + std::string(startup_context_thread_name) + "' (" + id +
                             ") has overflowed its stack\n";
  const std::string after = outcome.err.substr(line + 1);
  ASSERT_TRUE(after.starts_with(report)) << outcome.err;
  if (running_under_wine()) {
    EXPECT_EQ(outcome.exit_code, 101);
    EXPECT_NE(after.find("\nthreads should not terminate unexpectedly\n", report.size()), std::string::npos)
        << outcome.err;
  } else {
    EXPECT_EQ(static_cast<DWORD>(outcome.exit_code), stack_overflow);
    EXPECT_EQ(after, report) << "nothing after the report";
  }
}

// A thread that cannot be started or joined is the main thread's fatal error:
// its report under the name "main", exit code 101, and the build never runs.
TEST(ContextStepWindows, AThreadThatCannotStartOrBeJoinedEndsTheProcess) {
  const struct {
    const char* mode;
    std::string message;
  } cases[] = {
      {"no-thread",
       "unable to create thread with 8MiB stack: " + platform::os_error_debug_text(ERROR_NOT_ENOUGH_MEMORY)},
      {"no-join", "failed to join on thread: " + platform::os_error_text(ERROR_INVALID_HANDLE)},
  };
  if (!running_under_wine()) {
    EXPECT_EQ(cases[0].message,
              "unable to create thread with 8MiB stack: Os { code: 8, kind: OutOfMemory, message: \"Not enough memory "
              "resources are available to process this command.\" }");
    EXPECT_EQ(cases[1].message, "failed to join on thread: The handle is invalid. (os error 6)");
  }
  for (const auto& c : cases) {
    const auto outcome = run_probe(test_support::utf8_text(self()), {child_flag, c.mode});
    EXPECT_EQ(outcome.exit_code, 101) << c.mode << "\n" << outcome.err;
    const std::string head = "\nthread 'main' (";
    EXPECT_TRUE(outcome.err.starts_with(head)) << c.mode << "\n" << outcome.err;
    EXPECT_NE(outcome.err.find(") panicked at "), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find(":\n" + c.message + "\nnote: "), std::string::npos) << c.mode << "\n" << outcome.err;
    EXPECT_EQ(outcome.err.find(context_failure_line), std::string::npos) << "the build never ran";
    EXPECT_EQ(outcome.out.find("built "), std::string::npos) << c.mode << "\n" << outcome.out;
  }
}

// A build that fails on the context thread: its report, the one fixed line,
// and ExitProcess(101) with standard output flushed. No exit handler of the
// C runtime runs, as it would under exit(), and the main thread is not unwound.
TEST(ContextStepWindows, AFailedBuildEndsThroughExitProcessWithStandardOutputFlushed) {
  const auto outcome = run_probe(test_support::utf8_text(self()), {child_flag, "bad-version"});
  EXPECT_EQ(outcome.exit_code, 101) << outcome.err;
  EXPECT_TRUE(outcome.err.starts_with("\nthread '" + std::string(startup_context_thread_name) + "' (")) << outcome.err;
  EXPECT_TRUE(outcome.err.ends_with(context_failure_line)) << outcome.err;
  EXPECT_EQ(outcome.out, "buffered") << "flushed, and no exit handler ran";
}

// Started from the desktop, a GUI program has no standard-error handle
// (GetStdHandle gives null): every report is dropped, and the process ends as
// it would with one. The child is given a null handle as that start gives it.
TEST(ContextStepWindows, WithoutAStandardErrorHandleTheExitCodeStays) {
  test_support::ProbeOptions without_stderr;
  without_stderr.close_stderr = true;
  const struct {
    const char* mode;
    DWORD code;
  } cases[] = {
      {"overflow", running_under_wine() ? 101U : stack_overflow},
      {"no-thread", 101U},
      {"no-join", 101U},
  };
  for (const auto& c : cases) {
    const auto with = run_probe(test_support::utf8_text(self()), {child_flag, c.mode});
    const auto without = run_probe(test_support::utf8_text(self()), {child_flag, c.mode}, without_stderr);
    EXPECT_EQ(static_cast<DWORD>(with.exit_code), c.code) << c.mode << "\n" << with.err;
    EXPECT_EQ(without.exit_code, with.exit_code) << c.mode;
    EXPECT_EQ(without.exited, with.exited) << c.mode;
    EXPECT_FALSE(with.err.empty()) << c.mode;
    EXPECT_EQ(without.out, with.out) << c.mode;
  }
}

}  // namespace
}  // namespace velmor::shell
