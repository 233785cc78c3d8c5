/*
 * Checks the VELMOR_TRY macros: the value form binds the success value or returns the error at
 * once, the statement form only returns the error, the expression is evaluated once, move-only
 * values and errors pass through, errors convert to the caller's error type, an lvalue result is
 * left intact, and the statement form acts as a single statement.
 */
#include "lib/core/try.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "lib/core/error.hpp"

namespace velmor {
namespace {

// Counts its calls through the optional pointer so a test can tell the wrapped expression ran
// exactly once.
Result<int> number(bool ok, int* calls = nullptr) {
  if (calls) ++*calls;
  if (!ok) return fail("no number");
  return 41;
}

Result<int> plus_one(bool ok, int* calls = nullptr) {
  VELMOR_TRY(n, number(ok, calls));
  return n + 1;
}

Result<void> step(bool ok) {
  if (!ok) return fail("step failed");
  return {};
}

Result<std::string> after_steps(bool first, bool second) {
  VELMOR_TRY_VOID(step(first));
  VELMOR_TRY_VOID(number(second));
  return "done";
}

TEST(CoreTry, ValueAndErrorPaths) {
  struct Case {
    bool ok;
    Result<int> expected;
  };
  const Case cases[] = {{true, 42}, {false, fail("no number")}};
  for (const auto& c : cases) {
    int calls = 0;
    EXPECT_EQ(plus_one(c.ok, &calls), c.expected) << c.ok;
    EXPECT_EQ(calls, 1) << "the expression runs once";
  }
}

TEST(CoreTry, StatementFormStopsAtTheFirstError) {
  struct Case {
    bool first;
    bool second;
    Result<std::string> expected;
  };
  // When both steps fail, the first step's error is the one returned.
  const Case cases[] = {
      {true, true, "done"},
      {false, true, fail("step failed")},
      {true, false, fail("no number")},
      {false, false, fail("step failed")},
  };
  for (const auto& c : cases) EXPECT_EQ(after_steps(c.first, c.second), c.expected) << c.first << c.second;
}

Result<std::unique_ptr<int>> owned(bool ok) {
  if (!ok) return fail("nothing owned");
  return std::make_unique<int>(7);
}

Result<int> read_owned(bool ok) {
  VELMOR_TRY(p, owned(ok));
  return *p;
}

Result<std::unique_ptr<int>> pass_owned(bool ok) {
  VELMOR_TRY(p, owned(ok));
  // p is returned as it is, so the macro must bind a unique_ptr the function can move out.
  return p;
}

TEST(CoreTry, MoveOnlyValues) {
  EXPECT_EQ(read_owned(true), 7);
  EXPECT_EQ(read_owned(false), fail("nothing owned"));
  auto passed = pass_owned(true);
  ASSERT_TRUE(passed && *passed);
  EXPECT_EQ(**passed, 7);
}

struct MoveOnlyError {
  std::unique_ptr<std::string> text;
};

std::expected<int, MoveOnlyError> refuse_with_owned_text() {
  return std::unexpected(MoveOnlyError{std::make_unique<std::string>("owned text")});
}

std::expected<int, MoveOnlyError> pass_owned_error() {
  // The error holds a unique_ptr, so it can only be moved into the returned unexpected.
  VELMOR_TRY(n, refuse_with_owned_text());
  return n;
}

TEST(CoreTry, MoveOnlyErrors) {
  auto r = pass_owned_error();
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().text);
  EXPECT_EQ(*r.error().text, "owned text");
}

// A narrower error the caller's own error type is built from.
struct ParseError {
  int position;
};
struct ReportedError {
  std::string text;
  // Not explicit, so the macro can return a ParseError where a ReportedError is expected:
  // ParseError{3} becomes "at 3".
  ReportedError(ParseError e) : text("at " + std::to_string(e.position)) {}
};

std::expected<int, ParseError> parse_digit(char c) {
  if (c < '0' || c > '9') return std::unexpected(ParseError{3});
  return c - '0';
}

std::expected<int, ReportedError> doubled(char c) {
  VELMOR_TRY(d, parse_digit(c));
  return 2 * d;
}

std::expected<void, ReportedError> digit_only(char c) {
  VELMOR_TRY_VOID(parse_digit(c));
  return {};
}

TEST(CoreTry, ErrorsConvertToTheCallersType) {
  EXPECT_EQ(doubled('4'), 8);
  auto refused = doubled('x');
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "at 3");
  EXPECT_TRUE(digit_only('1'));
  ASSERT_FALSE(digit_only('y'));
  EXPECT_EQ(digit_only('y').error().text, "at 3");
}

Result<std::size_t> length_of(const Result<std::string>& held) {
  // held is a const reference, so the macro must read the value without moving it out.
  VELMOR_TRY(text, held);
  return text.size();
}

TEST(CoreTry, AnLvalueIsLeftWhole) {
  const Result<std::string> held = std::string("kept text");
  EXPECT_EQ(length_of(held), 9u);
  ASSERT_TRUE(held);
  EXPECT_EQ(*held, "kept text");

  Result<std::string> mutable_held = std::string("also kept");
  auto measure = [&]() -> Result<std::size_t> {
    VELMOR_TRY(text, mutable_held);
    return text.size();
  };
  EXPECT_EQ(measure(), 9u);
  // A non-const lvalue is not moved from either.
  EXPECT_EQ(*mutable_held, "also kept");
}

// With no braces, a macro that expanded to more than one statement would leave the else unattached
// and fail to compile.
Result<int> branch(bool take, bool ok) {
  if (take)
    VELMOR_TRY_VOID(step(ok));
  else
    return -1;
  return 1;
}

TEST(CoreTry, StatementFormIsOneStatement) {
  EXPECT_EQ(branch(true, true), 1);
  EXPECT_EQ(branch(true, false), fail("step failed"));
  EXPECT_EQ(branch(false, true), -1);
}

}  // namespace
}  // namespace velmor
