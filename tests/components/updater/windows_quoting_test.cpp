/*
 * Table tests of two ways to quote one installer argument for a Windows command line, each mapping
 * input text to expected output.
 */
#include "components/updater/windows_quoting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velmor::updater {
namespace {

TEST(InstallQuoting, RuleA) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"--path=/tmp/x", "\"--path=/tmp/x\""},
      {"C:\\Program Files\\Velmor", "\"C:\\Program Files\\Velmor\""},
      {"C:\\dir\\", "C:\\dir\\"},
      {"a b\\", "\"a b\\\\\""},
      {"say\"hi\"", "say\\\"hi\\\""},
      {"a\\\"b", "a\\\\\\\"b"},
      {"x \"y\"", "\"x \\\"y\\\"\""},
      {"\xff", "\xEF\xBF\xBD"},
      {"a\xff b", "\"a\xEF\xBF\xBD b\""},
      {"a\xE2\x82 b", "\"a\xEF\xBF\xBD b\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quote_rule_a(in), out) << in;
}

TEST(InstallQuoting, RuleB) {
  // Rule B writes each quote as two quote characters. For text starting with '-' and containing
  // '=', only the part after the first '=' is quoted.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\"\"\""},
      {"plain", "plain"},
      {"-flag", "-flag"},
      {"--name=John", "--name=John"},
      {"--name=John Doe", "--name=\"\"John Doe\"\""},
      {"a b", "\"\"a b\"\""},
      {"a=b c", "\"\"a=b c\"\""},
      {"say\"hi\"", "\"\"say\"\"\"\"hi\"\"\"\"\"\""},
      {"-x=a=b c", "-x=\"\"a=b c\"\""},
      {"\xff b", "\"\"\xEF\xBF\xBD b\"\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quote_rule_b(in), out) << in;
}

}  // namespace
}  // namespace velmor::updater
