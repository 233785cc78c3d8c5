/*
 * Checks split_windows_arguments against a table of command lines and the arguments each should
 * split into. The cases cover runs of spaces and tabs, quoted spans, empty quotes, backslashes
 * with and without a quote after them, doubled quotes inside quoting and a quote that is never
 * closed.
 */
#include "platform/spawn.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velmor::platform {
namespace {

using Args = std::vector<std::string>;

TEST(WindowsArguments, Split) {
  // Backslashes stay literal unless a quote follows them. An even run before a quote is halved and
  // the quote toggles quoting, so the text a\\"b c" gives a\b c. An odd run is halved and leaves
  // one literal quote, so a\\\"b gives a\"b.
  const std::vector<std::pair<std::string, Args>> cases = {
      {"", {}},
      {"   \t ", {}},
      {"a b  c", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"ab\"c d\"e", {"abc de"}},
      {"a\\b", {"a\\b"}},
      {"a\\\\b", {"a\\\\b"}},
      {"a\\\"b", {"a\"b"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\\\\\\"b", {"a\\\"b"}},
      {"\"a\\\\\"", {"a\\"}},
      {"\"C:\\Program Files\\\\\"", {"C:\\Program Files\\"}},
      // Inside quotes a doubled quote is one literal quote and ends the quoting.
      {"\"a\"\"b\"", {"a\"b"}},
      {"\"a\"\"b c\"", {"a\"b", "c"}},
      {"\"\"\"\"", {"\""}},
      {"\"\"\"", {"\""}},
      {"/P /R /UPDATE /ARGS \"--name=John Doe\" \"\" plain", {"/P", "/R", "/UPDATE", "/ARGS", "--name=John Doe", "", "plain"}},
      {"LAUNCHAPPARGS=\"\"", {"LAUNCHAPPARGS="}},
      {"LAUNCHAPPARGS=\"a b\"", {"LAUNCHAPPARGS=a b"}},
      {"x\ty", {"x", "y"}},
      {"unterminated \"quote here", {"unterminated", "quote here"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(split_windows_arguments(text), expected) << text;
}

}  // namespace
}  // namespace velmor::platform
