/*
 * Runs the context_probe executable once per argument and inspects its exit code, standard output
 * and standard error. It checks that a rejected policy literal ends start-up with a panic report,
 * and that the shipped literals build. run_probe passes one argument to the path given by
 * VELMOR_CONTEXT_PROBE. expect_failed_start holds the checks shared by both failure cases, and
 * header_names_thread_and_call parses the report's first line.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "context/permissions/access_control.hpp"
#include "lib/urlpattern/urlpattern.hpp"
#include "tests/support/probe.hpp"

namespace {

using velmor::test_support::ProbeRun;

ProbeRun run_probe(const std::string& argument) {
  return velmor::test_support::run_probe(VELMOR_CONTEXT_PROBE, {argument});
}

constexpr std::string_view failure_line = "generated application context panicked during creation\n";
constexpr std::string_view unwrap_prefix = "called `Result::unwrap()` on an `Err` value: ";

bool ends_with(const std::string& s, std::string_view tail) { return s.size() >= tail.size() && s.ends_with(tail); }

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// "\nthread '<name>' (<id>) panicked at <path>context_probe.cpp:<line>:<column>:\n"
bool header_names_thread_and_call(std::string_view err) {
  constexpr std::string_view start = "\nthread 'creating generated application context' (";
  if (!err.starts_with(start)) return false;
  err.remove_prefix(start.size());
  const std::size_t close = err.find(')');
  // The thread id must be digits without a leading zero. all_digits rejects an empty id before
  // err[0] is read.
  if (close == std::string_view::npos || !all_digits(err.substr(0, close)) || err[0] == '0') return false;
  err.remove_prefix(close);
  constexpr std::string_view panicked = ") panicked at ";
  if (!err.starts_with(panicked)) return false;
  // Keeps the rest of the header line up to its newline, for example
  // "src/x/context_probe.cpp:57:9:".
  err = err.substr(panicked.size(), err.find('\n') - panicked.size());
  constexpr std::string_view file = "context_probe.cpp:";
  const std::size_t at = err.find(file);
  if (at == std::string_view::npos || !err.ends_with(':')) return false;
  err = err.substr(at + file.size());
  // Drops the trailing colon, leaving "57:9", which must split into two non-empty digit runs.
  err.remove_suffix(1);
  const std::size_t colon = err.find(':');
  return colon != std::string_view::npos && all_digits(err.substr(0, colon)) && all_digits(err.substr(colon + 1));
}

void expect_failed_start(const ProbeRun& run, const std::string& description) {
  EXPECT_EQ(run.exit_code, 101) << run.err;
  EXPECT_EQ(run.out, "");
  // The thread's report comes first, then shell_main's one line, and nothing
  // after it: a leak report would follow it and change the exit code.
  // Reported by the start-up thread, with its OS id, at the construction call.
  EXPECT_TRUE(header_names_thread_and_call(run.err)) << run.err;
  // The error text sits on its own line after the header's closing colon, behind the unwrap
  // prefix.
  EXPECT_NE(run.err.find(":\n" + std::string(unwrap_prefix) + description + "\n"), std::string::npos) << run.err;
  EXPECT_TRUE(ends_with(run.err, failure_line)) << run.err;
  EXPECT_EQ(run.err.find("LeakSanitizer"), std::string::npos) << run.err;
  // Pins the line's length, newline included, at 55 bytes, so a changed text also shows up here.
  EXPECT_EQ(failure_line.size(), 55u);
}

TEST(ContextStepFailure, RejectedUrlPatternEndsStartWith101) {
  const auto probe = velmor::urlpattern::UrlPattern::compile("https://[");
  ASSERT_FALSE(probe.has_value()) << "the URL-pattern compiler accepts \"https://[\"";
  // Uses the compiler's own error text, so the expected message follows whatever the URL-pattern
  // compiler reports.
  expect_failed_start(run_probe("url"), probe.error().text);
}

TEST(ContextStepFailure, RejectedLabelPatternEndsStartWith101) {
  expect_failed_start(run_probe("label"), "invalid glob pattern \"ma[in\" at position 2: unclosed character set");
}

TEST(ContextStepFailure, ShippedLiteralsBuild) {
  // "shipped" matches neither probe branch, so the literals stay as shipped apart from the copied
  // key the probe adds.
  const ProbeRun run = run_probe("shipped");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "built 95 command keys\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace
