/*
 * Checks executable_path and process_arguments from inside the test program. For the
 * exact-arguments test the program starts a copy of itself with child_variable set. That copy is
 * caught while statics are initialised, before any test runs, prints its arguments and exits. The
 * parent then splits that output and compares it with what it gave.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "tests/support/probe.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* program_name = "test_platform_process";
constexpr const char* child_variable = "VELMOR_PROCESS_CHILD";

TEST(ExecutablePath, IsThisTestProgram) {
  auto path = velmor::platform::executable_path();
  ASSERT_TRUE(path.has_value()) << path.error().text;
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), program_name);
  EXPECT_TRUE(fs::is_regular_file(*path));
}

TEST(ProcessArguments, StartWithTheProgram) {
  auto arguments = velmor::platform::process_arguments();
  ASSERT_FALSE(arguments.empty());
  EXPECT_EQ(fs::path(arguments.front()).filename(), program_name);
}

// Started again as its own child by the test below: writes what it received
// and ends before any test runs.
const bool child_mode = [] {
  if (std::getenv(child_variable) == nullptr) return false;
  for (const auto& argument : velmor::platform::process_arguments()) {
    std::fwrite(argument.data(), 1, argument.size(), stdout);
    // Each argument ends in a newline and a 0x1f byte, so empty arguments and ones holding spaces
    // or tabs stay apart; "" gives just that pair.
    std::fputs("\n\x1f", stdout);
  }
  std::fflush(stdout);
  // Ends at once without static destructors or any test. The flush above is needed because _Exit
  // need not flush stdout.
  std::_Exit(0);
}();

TEST(ProcessArguments, ArriveExactlyAsGiven) {
  auto self = velmor::platform::executable_path();
  ASSERT_TRUE(self.has_value());
  std::vector<std::string> given = {self->string(), "two words", "", "ünïcödé", "--quoted=\"x\" \\y", "tab\there"};
  velmor::test_support::ProbeOptions as_child;
  as_child.environment = {std::string(child_variable) + "=1"};
  const auto run = velmor::test_support::run_probe(given.front(), {given.begin() + 1, given.end()}, as_child);
  ASSERT_TRUE(run.exited && run.exit_code == 0) << run.err;

  const std::string& all = run.out;
  std::vector<std::string> received;
  for (std::size_t at = 0; at < all.size();) {
    auto end = all.find("\n\x1f", at);
    ASSERT_NE(end, std::string::npos);
    received.push_back(all.substr(at, end - at));
    // Skips both bytes of the terminator, so the next argument starts right after it.
    at = end + 2;
  }
  EXPECT_EQ(received, given);
}

}  // namespace
