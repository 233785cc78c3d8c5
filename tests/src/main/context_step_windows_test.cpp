// The start-up thread on Windows. The test program starts itself again with a
// child mode as its first argument, prepared as the program's main() prepares
// its main thread, and looks at the child's exit status and error stream.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/core/panic.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"
#include "platform/thread_id.hpp"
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
  platform::name_main_thread();
  platform::report_stack_overflows();
  const int code = run_main_thread([&] {
    ContextStepOptions options;
    if (mode == "overflow") {
      options.stack_size = overflow_stack;
      options.on_thread = [] {
        write_error("id " + std::to_string(platform::current_thread_id()) + "\n");
        std::exit(test_support::overflow_the_stack(0));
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
  EXPECT_EQ(info->stack_size, startup_stack_size);
  EXPECT_EQ(info->os_name, startup_context_thread_name) << "a description is not cut short";
  EXPECT_EQ(report_name, startup_context_thread_name);
  EXPECT_EQ(ctx.package.app_name, "Velmor AI");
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

}  // namespace
}  // namespace velmor::shell
