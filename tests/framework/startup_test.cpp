/*
 * Runs the start-up probe once per scenario in a process of its own and checks its exit code and
 * both streams: a normal run ends with code 0, nothing on standard error and the driver's "loop
 * running" line, while each failing scenario ends with code 101 and a report whose header and
 * message line are fixed text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "tests/support/probe.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

Outcome run_probe(const std::string& scenario) {
  const auto run = velmor::test_support::run_probe(VELMOR_PROBE, {scenario});
  // A probe that did not exit on its own is given code -1, the same as Outcome's default.
  return {run.exited ? run.exit_code : -1, run.out, run.err};
}

struct StartupCase {
  std::string scenario;
  int code;
  std::string message;  // the report's message line; empty: no report
};

class Startup : public ::testing::TestWithParam<StartupCase> {};

TEST_P(Startup, EndsWithTheFixedMessageAndExitCode) {
  const auto& c = GetParam();
  Outcome outcome = run_probe(c.scenario);
  EXPECT_EQ(outcome.code, c.code) << outcome.err;
  // The probe prints "after run" only if run returns, which ending the process from inside the
  // engine rules out in every scenario.
  EXPECT_THAT(outcome.out, Not(HasSubstr("after run")));
  if (c.message.empty()) {
    EXPECT_EQ(outcome.err, "");
    EXPECT_THAT(outcome.out, HasSubstr("loop running"));
  } else {
    // An empty line, the header naming the main thread, then the message.
    // std::regex: GoogleTest's own matcher knows no brackets on Windows.
    static const std::regex header("\nthread 'main' \\([0-9]+\\) panicked at [^\n]+:[0-9]+:[0-9]+:\n[\\s\\S]*");
    EXPECT_TRUE(std::regex_match(outcome.err, header)) << outcome.err;
    EXPECT_THAT(outcome.err, HasSubstr(":\n" + c.message + "\n"));
    // A failure must stop start-up before the engine's driver prints its line.
    EXPECT_THAT(outcome.out, Not(HasSubstr("loop running")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Startup,
    ::testing::Values(
        StartupCase{"normal", 0, ""},
        StartupCase{"reserved-name", 101, "valid plugin names cannot be `core` or `velmor`, got `core`"},
        StartupCase{"runtime-failure", 101, "error while running velmor desktop: Runtime(\"cannot open the display\")"},
        StartupCase{"component-failure", 101,
                    "error while running velmor desktop: PluginInitialization(\"updater\", \"Error deserializing "
                    "'plugins.updater': The configured updater endpoint must use a secure protocol like `https`.\")"},
        StartupCase{"setup-failure", 101,
                    "Failed to setup app: error encountered during setup hook: the webview cannot be created"}),
    [](const ::testing::TestParamInfo<StartupCase>& row) {
      // Parameter names may hold only letters, digits and underscores, so "reserved-name" becomes
      // "reserved_name".
      std::string name = row.param.scenario;
      for (char& c : name)
        if (c == '-') c = '_';
      return name;
    });

}  // namespace
