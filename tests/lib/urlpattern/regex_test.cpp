#include "lib/urlpattern/regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/test_names.hpp"

namespace {

using velmor::test_support::printable;

using velmor::urlpattern::Regex;

struct RegexCase {
  const char* source;
  const char* input;
  bool expected;
};

void PrintTo(const RegexCase& c, std::ostream* os) { *os << printable(c.source) << " vs " << printable(c.input); }

class RegexMatch : public testing::TestWithParam<RegexCase> {};

TEST_P(RegexMatch, WholeInput) {
  const auto& c = GetParam();
  auto regex = Regex::compile(c.source);
  ASSERT_TRUE(regex.has_value()) << c.source << ": " << regex.error().text;
  EXPECT_EQ(regex->full_match(c.input), c.expected) << c.source << " vs \"" << c.input << "\"";
}

const RegexCase kMatches[] = {
    {"^abc$", "abc", true},
    {"^abc$", "abcd", false},
    {"^$", "", true},
    {"^$", "a", false},
    {"^(.*)$", "", true},
    {"^(.*)$", "anything at all", true},
    {"^(.*)\\.velmor\\.ai$", "a.b.velmor.ai", true},
    {"^(.*)\\.velmor\\.ai$", "velmor.ai", false},
    {"^(.*)\\.velmor\\.ai$", "xvelmor.ai", false},
    {"^([^\\.]+?)\\.velmor\\.ai$", "a.velmor.ai", true},
    {"^([^\\.]+?)\\.velmor\\.ai$", "a.b.velmor.ai", false},
    {"^([^]+?)$", "x", true},
    {"^([^]+?)$", "", false},
    {"^(?:\\/([^\\/]+?))?$", "", true},
    {"^(?:\\/([^\\/]+?))?$", "/a", true},
    {"^(?:\\/([^\\/]+?))?$", "/a/b", false},
    {"^(?:\\/((?:[^\\/]+?)(?:\\/(?:[^\\/]+?))*))?$", "/a/b/c", true},
    {"^(?:\\/((?:[^\\/]+?)(?:\\/(?:[^\\/]+?))*))?$", "/a//c", false},
    {"^(\\d+)$", "0123", true},
    {"^(\\d+)$", "12a", false},
    {"^(\\D\\W\\S)$", "a-b", true},
    {"^(\\D\\W\\S)$", "1-b", false},
    {"^(\\D\\W\\S)$", "a_b", false},
    {"^(\\D\\W\\S)$", "a- ", false},
    {"^\\w+\\s\\w+$", "ab\tcd", true},
    {"^(a|bc|)$", "", true},
    {"^(a|bc|)$", "bc", true},
    {"^(a|bc|)$", "b", false},
    {"^a{2,3}$", "a", false},
    {"^a{2,3}$", "aaa", true},
    {"^a{2,3}$", "aaaa", false},
    {"^a{2}$", "aa", true},
    {"^a{2,}$", "aaaaaa", true},
    {"^a{0}b$", "b", true},
    {"^[a-c-]+$", "ab-c", true},
    {"^[^a-c]$", "d", true},
    {"^[^a-c]$", "b", false},
    {"^[\\d.]+$", "1.2.3", true},
    {"^[\\D]$", "5", false},
    {"^\\x41\\u0042\\u{43}$", "ABC", true},
    {"^caf\\u00e9$", "caf\xC3\xA9", true},
    {"^.$", "\xC3\xA9", true},
    {"^.$", "\n", false},
    {"^\\(a\\)$", "\xC0\xA8" "a\xC0\xA9", false},
    {"^...$", "\xC0\xA8" "a", true},
    {"^(?<word>ab)+$", "abab", true},
    {"^(a*)*$", "aaaa", true},
    {"^(a*)*b$", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    {"^(?:a|a)*$", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true},
    {"a^b", "ab", false},
    {"^a$|^b$", "b", true},
    {"^\\/\\.\\*\\?\\+\\(\\)\\[\\]\\{\\}\\|\\\\\\^\\$$", "/.*?+()[]{}|\\^$", true},
};
INSTANTIATE_TEST_SUITE_P(Table, RegexMatch, testing::ValuesIn(kMatches));

struct RegexError {
  const char* source;
  const char* error;
};

void PrintTo(const RegexError& c, std::ostream* os) { *os << printable(c.source); }

class RegexRefused : public testing::TestWithParam<RegexError> {};

TEST_P(RegexRefused, WithReason) {
  const auto& c = GetParam();
  auto regex = Regex::compile(c.source);
  ASSERT_FALSE(regex.has_value()) << c.source;
  EXPECT_EQ(regex.error().text, c.error);
}

const RegexError kRefused[] = {
    {"(a", "unterminated group at offset 2"},
    {"a)", "unmatched ')' at offset 1"},
    {"[ab", "unterminated character class at offset 3"},
    {"*a", "nothing to repeat at offset 0"},
    {"a**", "nothing to repeat at offset 2"},
    {"^*", "nothing to repeat at offset 1"},
    {"a{2", "incomplete quantifier at offset 3"},
    {"a{3,2}", "numbers out of order in quantifier at offset 6"},
    {"a{1001}", "quantifier too large at offset 7"},
    {"(?:a{1000}){1000}", "regular expression too large"},
    {"{", "lone quantifier brackets at offset 0"},
    {"]", "lone quantifier brackets at offset 0"},
    {"[z-a]", "range out of order in character class at offset 4"},
    {"[[a]]", "nested classes are not supported at offset 1"},
    {"[a&&b]", "class set operations are not supported at offset 2"},
    {"(?=a)", "look-around assertions are not supported at offset 1"},
    {"(?<!a)", "look-around assertions are not supported at offset 1"},
    {"(a)\\1", "back-references are not supported at offset 5"},
    {"\\bword", "word boundaries are not supported at offset 2"},
    {"\\p{L}", "property escapes are not supported at offset 2"},
    {"\\q", "invalid escape at offset 2"},
    {"\\u12", "invalid Unicode escape at offset 4"},
    {"\\u{110000}", "invalid Unicode escape at offset 9"},
    {"a\\", "\\ at end of pattern at offset 2"},
    {"\xC0\xA8" "a)", "unmatched ')' at offset 3"},
};
INSTANTIATE_TEST_SUITE_P(Table, RegexRefused, testing::ValuesIn(kRefused));

TEST(Regex, DeepNestingIsRefusedNotOverflowed) {
  const std::string deep = std::string(5000, '(') + "a" + std::string(5000, ')');
  auto regex = Regex::compile(deep);
  ASSERT_FALSE(regex.has_value());
  EXPECT_EQ(regex.error().text, "nesting too deep at offset 200");
}

}  // namespace
