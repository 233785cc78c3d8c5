/*
 * Tests for `Glob`. `compile_label` returns a Result: it either rejects the pattern with a
 * positioned message or gives a glob whose "*", "?" and character sets match the whole subject,
 * UTF-8 character by character. `compile_address` returns a `Glob` directly, and in it only "*" is
 * special. Each table is run as a parameterized suite over `MatchCase` or `ErrorCase` rows.
 */
#include "lib/glob/glob.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmor::glob {
namespace {

// Shared by the label and address suites: a pattern, a subject, and whether the whole subject
// should match.
struct MatchCase {
  const char* pattern;
  const char* subject;
  bool matches;
};

// Lets gtest print a row in its failure messages instead of raw bytes. It is found by
// argument-dependent lookup because it sits in the same namespace as `MatchCase`.
std::ostream& operator<<(std::ostream& os, const MatchCase& c) {
  return os << '"' << c.pattern << "\" vs \"" << c.subject << '"';
}

class LabelGlob : public ::testing::TestWithParam<MatchCase> {};

TEST_P(LabelGlob, MatchesWholeLabel) {
  const MatchCase& c = GetParam();
  const Result<Glob> g = Glob::compile_label(c.pattern);
  // If compiling fails, its message is printed and this row stops.
  ASSERT_TRUE(g.has_value()) << g.error().text;
  EXPECT_EQ(g->matches(c.subject), c.matches);
  // `text()` must give back the pattern exactly as written.
  EXPECT_EQ(g->text(), c.pattern);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LabelGlob,
    ::testing::Values(
        // No wildcard: the label itself and nothing else, case kept.
        MatchCase{"main", "main", true}, MatchCase{"main", "Main", false}, MatchCase{"main", "MAIN", false},
        MatchCase{"main", "main2", false}, MatchCase{"main", "mai", false}, MatchCase{"main", "", false},
        MatchCase{"main", " main", false}, MatchCase{"main", "main ", false}, MatchCase{"", "", true},
        MatchCase{"", "a", false},
        // "*" spans any run, the empty one, "/" and "." included.
        MatchCase{"*", "", true}, MatchCase{"*", "a/b.c", true}, MatchCase{"m*n", "main", true},
        MatchCase{"m*n", "mn", true}, MatchCase{"m*n", "mainx", false}, MatchCase{"main*", "main-2", true},
        MatchCase{"*x", ".x", true}, MatchCase{"a*b", "a/b", true}, MatchCase{"**", "abc", true},
        MatchCase{"*a*b*c", "xxaxxbxxc", true}, MatchCase{"*a*b*c", "xxaxxbxx", false}, MatchCase{"a*ab", "aaab", true},
        MatchCase{"*ab", "abab", true},
        // "?" is exactly one character, a multi-byte one included.
        MatchCase{"?", "a", true}, MatchCase{"?", "", false}, MatchCase{"?", "ab", false},
        MatchCase{"?", "\xc3\xa9", true}, MatchCase{"??", "\xc3\xa9", false}, MatchCase{"m?in", "main", true},
        // Sets, negated sets, ranges and the members that look like syntax.
        MatchCase{"[abc]", "b", true}, MatchCase{"[abc]", "d", false}, MatchCase{"[abc]", "", false},
        MatchCase{"[!abc]", "d", true}, MatchCase{"[!abc]", "a", false}, MatchCase{"[a-c]x", "bx", true},
        MatchCase{"[a-c]x", "dx", false}, MatchCase{"[]]", "]", true}, MatchCase{"[!]]", "a", true},
        MatchCase{"[!]]", "]", false}, MatchCase{"[a-]", "-", true}, MatchCase{"[-a]", "-", true},
        MatchCase{"[*]", "*", true}, MatchCase{"[*]", "x", false}, MatchCase{"[?]", "?", true},
        MatchCase{"[[]", "[", true}, MatchCase{"[\xc3\xa9]", "\xc3\xa9", true}, MatchCase{"[a-z]", "A", false},
        MatchCase{"[!a]", "\xc3\xa9", true},
        // "/" and a leading "." are ordinary.
        MatchCase{"/", "/", true}, MatchCase{".hidden", ".hidden", true}, MatchCase{"?hidden", ".hidden", true},
        MatchCase{"a?b", "a/b", true}));

// `position` is the byte offset where the faulty construct starts: the "[" of an unclosed or
// backward set, or the first byte of a bad UTF-8 sequence, as in "ma[in" at 2.
struct ErrorCase {
  const char* pattern;
  std::size_t position;
  const char* reason;
};

class LabelGlobError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(LabelGlobError, NamesPositionAndReason) {
  const ErrorCase& c = GetParam();
  const Result<Glob> g = Glob::compile_label(c.pattern);
  ASSERT_FALSE(g.has_value());
  // The whole message is compared, so its wording, its quotes and the decimal position are all
  // fixed by this test.
  EXPECT_EQ(g.error().text, "invalid glob pattern \"" + std::string(c.pattern) + "\" at position " +
                                std::to_string(c.position) + ": " + c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LabelGlobError,
    ::testing::Values(ErrorCase{"[abc", 0, "unclosed character set"}, ErrorCase{"ma[in", 2, "unclosed character set"},
                      ErrorCase{"[]", 0, "unclosed character set"}, ErrorCase{"[!]", 0, "unclosed character set"},
                      ErrorCase{"x[z-a]", 2, "range z-a ends before it starts"},
                      ErrorCase{"ab\xff", 2, "invalid UTF-8 sequence"}, ErrorCase{"a\xc3", 1, "invalid UTF-8 sequence"},
                      ErrorCase{"[\xe0\x80\x80]", 1, "invalid UTF-8 sequence"}));

// Subject bytes that are not UTF-8 count one character per byte. So "a?b" takes one FF but not
// two, and a set of a two-byte character does not match a lone FF.
TEST(LabelGlobSubject, InvalidUtf8ByteIsOneCharacter) {
  const Glob g = *Glob::compile_label("a?b");
  EXPECT_TRUE(
      g.matches("a\xff"
                "b"));
  EXPECT_FALSE(
      g.matches("a\xff\xff"
                "b"));
  EXPECT_FALSE(Glob::compile_label("[\xc3\xbf]")->matches("\xff"));
}

TEST(LabelGlobSubject, ManyStarsOnLongMismatchFinish) {
  // A backtracking matcher takes exponential time here; this one is linear per star.
  const Glob g = *Glob::compile_label("*a*a*a*a*a*a*a*a*a*ab");
  // Every "a" fits the stars, but the final "b" is missing, so each star must give up over the
  // whole 4000-byte subject.
  EXPECT_FALSE(g.matches(std::string(4000, 'a')));
  EXPECT_TRUE(g.matches(std::string(4000, 'a') + "b"));
}

class AddressGlob : public ::testing::TestWithParam<MatchCase> {};

// No Result here: any pattern compiles. "?" and "[" match only themselves, case is kept, and the
// match must still cover the whole subject.
TEST_P(AddressGlob, OnlyStarIsSpecial) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(Glob::compile_address(c.pattern).matches(c.subject), c.matches);
}

// "*" spans any bytes, including ones that are not UTF-8, as the last row shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressGlob,
    ::testing::Values(MatchCase{"https://*", "https://", true}, MatchCase{"https://*", "https://a/b?c#d", true},
                      MatchCase{"https://*", "HTTPS://a", false}, MatchCase{"https://*", " https://a", false},
                      MatchCase{"https://*", "https:/", false}, MatchCase{"a?c", "abc", false},
                      MatchCase{"a?c", "a?c", true}, MatchCase{"[x]", "x", false}, MatchCase{"[x]", "[x]", true},
                      MatchCase{"[", "[", true}, MatchCase{"*.pdf", "a/b.pdf", true},
                      MatchCase{"*.pdf", "a/b.pdfx", false}, MatchCase{"x*y*z", "xyz", true}, MatchCase{"", "", true},
                      MatchCase{"*", "\xff\xfe", true}));

}  // namespace
}  // namespace velmor::glob
