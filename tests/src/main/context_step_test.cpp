/*
 * Exercises run_context_step both in this process and through the probe and desktop executables
 * started as child processes. In-process tests set the thread-id source, run the step with an
 * on_thread hook or a stack no machine can reserve, and reset the source afterwards. Process tests
 * compare exit codes, signals, stdout and the exact shape of stderr, where a report starts with a
 * blank line followed by "thread '<name>' (". The overflow test starts probes in parallel batches,
 * because a report that fails only rarely needs hundreds of runs to show up.
 */
#include "src/main/context_step.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/core/panic.hpp"
#include "platform/thread.hpp"
#include "platform/thread_id.hpp"
#include "tests/support/probe.hpp"

namespace velmor::shell {
namespace {

using test_support::run_probe;

// The failure line must be exactly one line: 55 bytes, whose only newline is the last byte at
// index 54.
TEST(ContextStep, FixedTexts) {
  EXPECT_EQ(context_failure_line.size(), 55u);
  EXPECT_EQ(context_failure_line.back(), '\n');
  EXPECT_EQ(context_failure_line.find('\n'), 54u) << "one line";
  EXPECT_EQ(startup_stack_size, 8388608u);
}

TEST(ContextStep, BuildsOnItsOwnThreadWithAnEightMebibyteStack) {
  set_thread_id_source(&platform::current_thread_id);
  // Starts as a failure, so if the hook never runs the ASSERT below fails with "hook not run"
  // instead of reading a value that was never set.
  Result<platform::CurrentThreadInfo> info = fail("hook not run");
  std::string report_name;
  std::uint64_t build_thread = 0;
  int hook_runs = 0;
  ContextStepOptions options;
  // The hook runs on the build thread; the locals it captures by reference are only read after
  // run_context_step has returned.
  options.on_thread = [&] {
    ++hook_runs;
    info = platform::current_thread_info();
    report_name = current_thread_name();
    build_thread = platform::current_thread_id();
  };
  context::AppContext ctx = run_context_step(options);
  // Resets the source so that later tests in this process start without it.
  set_thread_id_source(nullptr);

  EXPECT_EQ(hook_runs, 1);
  ASSERT_TRUE(info.has_value()) << info.error().text;
  EXPECT_EQ(info->stack_size, std::size_t{8} * 1024 * 1024);
  // The 38-byte name is cut by the OS to its first 15 bytes, while the report name below keeps it
  // whole.
  EXPECT_EQ(info->os_name, "creating genera") << "the OS keeps 15 bytes of the name";
  EXPECT_EQ(report_name, startup_context_thread_name);
  // A different id from the caller's shows that the build ran on a thread of its own.
  EXPECT_NE(build_thread, platform::current_thread_id());
  EXPECT_EQ(ctx.package.app_name, "Velmor AI");
  ASSERT_NE(ctx.assets, nullptr);
  // The asset store exists but is empty in this build: no index.html, no files and no page hashes.
  EXPECT_FALSE(ctx.assets->find_file("index.html").has_value());
  EXPECT_TRUE(ctx.assets->list_files().empty());
  EXPECT_TRUE(ctx.assets->page_hashes("index.html").empty());
}

TEST(ContextStep, ThreadThatCannotStartPanicsOnTheCaller) {
  ContextStepOptions options;
  // A 2^62-byte stack cannot be reserved, so creating the thread fails before the hook can run.
  options.stack_size = std::size_t{1} << 62;
  bool hook_ran = false;
  options.on_thread = [&] { hook_ran = true; };
  // Passing this location makes the panic report point at this line; the line is checked in stderr
  // below.
  const auto where = std::source_location::current();
  testing::internal::CaptureStderr();
  // catch_panic turns the panic into an error value, so the test process keeps running.
  auto outcome = catch_panic([&] { return run_context_step(options, where); });
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message,
            "unable to create thread with 8MiB stack: "
            R"(Os { code: 11, kind: WouldBlock, message: "Resource temporarily unavailable" })");
  EXPECT_FALSE(hook_ran);
  // The report is made under 'main', the caller's name, because the build thread never existed.
  EXPECT_NE(err.find("\nthread 'main' ("), std::string::npos) << err;
  EXPECT_NE(err.find(") panicked at tests/src/main/context_step_test.cpp:" + std::to_string(where.line()) + ":"),
            std::string::npos)
      << err;
}

TEST(ContextStepProcess, BadVersionLiteral) {
  auto run = run_probe(VELMOR_CONTEXT_PROBE, {"bad-version"});
  ASSERT_TRUE(run.exited) << "signal " << run.signal << "\n" << run.err;
  EXPECT_EQ(run.exit_code, 101) << run.err;
  // The thread's report under its own name, then shell_main's line, nothing else.
  const std::string head = "\nthread 'creating generated application context' (";
  // rfind(head, 0) == 0 checks that stderr starts with head, so nothing comes before the thread's
  // report.
  ASSERT_EQ(run.err.rfind(head, 0), 0u) << run.err;
  auto header_end = run.err.find('\n', head.size());
  ASSERT_NE(header_end, std::string::npos);
  // The header runs from "thread" up to its newline, without the leading blank line.
  std::string header = run.err.substr(1, header_end - 1);
  EXPECT_NE(header.find(") panicked at tests/src/main/context_step_probe.cpp:"), std::string::npos) << header;
  EXPECT_TRUE(header.ends_with(":")) << header;
  std::string rest = run.err.substr(header_end + 1);
  const std::string message =
      "called `Result::unwrap()` on an `Err` value: unexpected end of input while parsing patch version number\n";
  // Parsing "1.1" ends before a patch number, and that error surfaces as the unwrap message.
  ASSERT_EQ(rest.rfind(message, 0), 0u) << rest;
  rest = rest.substr(message.size());
  auto hint_end = rest.find('\n');
  ASSERT_NE(hint_end, std::string::npos);
  EXPECT_TRUE(rest.starts_with("note: ")) << rest;
  // Comparing the whole remainder shows exactly one note line and then the fixed failure line,
  // with nothing after it.
  EXPECT_EQ(rest.substr(hint_end + 1), context_failure_line);
  // No unwinding of the main thread, nothing built left behind.
  EXPECT_EQ(run.out.find("built "), std::string::npos) << run.out;
#if !defined(__SANITIZE_ADDRESS__)
  // Without the sanitizer, the probe's counting operator new and delete must see every allocation
  // made by the step released.
  EXPECT_EQ(run.out, "allocations left by the step: 0\n");
#endif
}

TEST(ContextStepProcess, ThreadCannotBeCreated) {
  auto run = run_probe(VELMOR_CONTEXT_PROBE, {"no-thread"});
  ASSERT_TRUE(run.exited) << run.err;
  EXPECT_EQ(run.exit_code, 101);
  const std::string head = "\nthread 'main' (";
  ASSERT_EQ(run.err.rfind(head, 0), 0u) << run.err;
  EXPECT_NE(run.err.find(") panicked at tests/src/main/context_step_probe.cpp:"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(":\nunable to create thread with 8MiB stack: "
                         R"(Os { code: 11, kind: WouldBlock, message: "Resource temporarily unavailable" })"
                         "\nnote: "),
            std::string::npos)
      << run.err;
  // The failure line is missing because the build is never reached when the thread cannot start.
  EXPECT_EQ(run.err.find(context_failure_line), std::string::npos) << "the build never ran";
}

TEST(ContextStepProcess, WithoutStandardErrorTheExitCodeStays) {
  test_support::ProbeOptions without_stderr;
  without_stderr.close_stderr = true;
  // With stderr closed the reports cannot be written, yet both failures must still end with 101
  // and no build.
  for (const char* mode : {"bad-version", "no-thread"}) {
    auto run = run_probe(VELMOR_CONTEXT_PROBE, {mode}, without_stderr);
    ASSERT_TRUE(run.exited) << mode << ": signal " << run.signal;
    EXPECT_EQ(run.exit_code, 101) << mode;
    EXPECT_EQ(run.out.find("built "), std::string::npos) << mode;
  }
}

// Starts `count` probes, `parallel` at a time, each a fresh exec so that every
// run gets its own address-space layout; gives each run's signal and stderr.
std::vector<std::pair<int, std::string>> run_probes_at_once(const std::vector<std::string>& args, int count,
                                                            int parallel) {
  std::vector<std::pair<int, std::string>> runs;
  while (static_cast<int>(runs.size()) < count) {
    std::vector<std::unique_ptr<test_support::Probe>> batch;
    // A batch never goes past count: with count 50 and parallel 8 this gives six batches of 8 and
    // then one of 2.
    for (int i = 0; i < parallel && static_cast<int>(runs.size() + batch.size()) < count; ++i) {
      batch.push_back(std::make_unique<test_support::Probe>(VELMOR_CONTEXT_PROBE, args));
    }
    // Every probe in the batch is started before the first wait, so they run at the same time;
    // results are then collected in start order.
    for (auto& probe : batch) {
      test_support::ProbeRun run = probe->wait();
      runs.emplace_back(run.signal, std::move(run.err));
    }
  }
  return runs;
}

// With address-space randomisation the main thread's stack starts at a random
// offset within its page, so where its overflow faults moves from run to run (a
// frame may reach past the first page below the stack); 500 runs catch a report
// that goes missing one time in a hundred (at 99.3 %). A started thread's stack
// is mapped page-aligned, so its fault lands alike every time and fewer runs
// suffice.
TEST(ContextStepProcess, StackOverflowIsReportedUnderTheThreadsName) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer reports stack overflows itself";
#endif
  struct Case {
    const char* mode;
    std::string thread;
    int runs;
  };
  // Uses the hardware thread count clamped to between 2 and 8, so a value of 0 or 1 still gives 2
  // at a time.
  const int parallel = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
  const Case cases[] = {{"overflow", std::string(startup_context_thread_name), 50}, {"main-overflow", "main", 500}};
  for (const Case& c : cases) {
    const auto runs = run_probes_at_once({c.mode}, c.runs, parallel);
    ASSERT_EQ(runs.size(), static_cast<std::size_t>(c.runs)) << c.mode;
    const std::string report = "\nthread '" + c.thread + "' (";
    int missing = 0;
    std::string first_miss;
    for (const auto& [signal, err] : runs) {
      // A run counts as reported only if it died by SIGSEGV and its stderr is a single report
      // line: it starts with the name header, ends with the overflow text, and its only newline
      // after the leading one is the last byte.
      const bool reported = signal == SIGSEGV && err.rfind(report, 0) == 0 &&
                            err.ends_with(") has overflowed its stack\n") && err.find('\n', 1) == err.size() - 1;
      // Every miss is counted, but only the first one's signal and stderr are kept, since
      // missing++ == 0 is true only once.
      if (!reported && missing++ == 0) first_miss = "signal " + std::to_string(signal) + ", stderr: " + err;
    }
    EXPECT_EQ(missing, 0) << c.mode << ": " << missing << " of " << c.runs
                          << " runs without the one report line; first: " << first_miss;
  }
}

TEST(ContextStepProcess, NormalStart) {
  auto run = run_probe(VELMOR_CONTEXT_PROBE, {"ok"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exit_code, 0);
  // Checking starts_with leaves room for the allocation count that the probe prints at exit when
  // it is not sanitized.
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out.starts_with("built Velmor AI ai.velmor.desktop.shell\n")) << run.out;
}

// The real program gets past the context step and fails only where the window
// system is needed: the build's report names the UI runtime, exit 101.
TEST(ContextStepProcess, ProgramWithoutADisplayStopsAtTheBuildStep) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  // The variables are unset first so the program started here finds no display.
  auto run = run_probe(VELMOR_DESKTOP, {});
  ASSERT_TRUE(run.exited) << "signal " << run.signal << "\n" << run.err;
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_EQ(run.err.rfind("\nthread 'main' (", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("\nerror while running velmor desktop: "), std::string::npos) << run.err;
  // Because the context text is absent, the context step passed and the failure came later.
  EXPECT_EQ(run.err.find("generated application context"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace velmor::shell
