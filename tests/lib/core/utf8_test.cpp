/*
 * Tests for the UTF-8 helpers. `decode` reads one sequence at a given offset and reports length 0
 * for anything ill-formed. `valid` accepts a text only when every sequence in it decodes.
 * `repair_maximal_subparts` writes one U+FFFD for each maximal subpart and keeps everything else.
 * `next` moves a position over one code point or one maximal subpart, giving U+FFFD for the
 * latter.
 */
#include "lib/core/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using velmor::utf8::decode;
using velmor::utf8::next;
using velmor::utf8::repair_maximal_subparts;
using velmor::utf8::valid;

// One table row: the bytes to decode, the expected code point and the expected length in bytes.
struct DecodeCase {
  std::string_view bytes;
  char32_t value;
  std::size_t length;  // 0: not well-formed
};

// Every case decodes at offset 0, so bytes after the first sequence must not change the result.
// For "\xC3\xA9x" the answer is U+00E9 with length 2, and the "x" is never read.
TEST(Utf8, DecodesTheFirstSequenceOrRefusesIt) {
  const DecodeCase cases[] = {
      {"A", U'A', 1},
      {std::string_view("\0", 1), 0, 1},
      {"\xC3\xA9x", U'\u00E9', 2},
      {"\xE2\x82\xAC", U'\u20AC', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      {"\x80", 0, 0},              // continuation byte as lead
      {"\xFF", 0, 0},              // no such lead
      {"\xC3", 0, 0},              // cut short
      {"\xE2\x82", 0, 0},          // cut short
      {"\xC3(", 0, 0},             // bad continuation
      {"\xC0\xAF", 0, 0},          // overlong "/"
      {"\xE0\x80\xAF", 0, 0},      // overlong "/"
      {"\xED\xA0\x80", 0, 0},      // surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    const auto cp = decode(c.bytes, 0);
    // PrintToString shows the bytes as escapes, so a failing row can be told apart from the
    // others.
    EXPECT_EQ(cp.length, c.length) << testing::PrintToString(c.bytes);
    // Ill-formed rows are checked on their length alone; their value field is not compared.
    if (c.length != 0) {
      EXPECT_EQ(cp.value, c.value) << testing::PrintToString(c.bytes);
    }
  }
}

TEST(Utf8, DecodesAtAnOffset) {
  // The offset skips "ab", and the returned length counts from the offset: 3, not 5.
  const auto cp = decode("ab\xE2\x82\xAC", 2);
  EXPECT_EQ(cp.value, U'\u20AC');
  EXPECT_EQ(cp.length, 3u);
  // The sequence at offset 2 lacks its last byte, so the result is length 0 even though bytes come
  // before the offset.
  EXPECT_EQ(decode("ab\xE2\x82", 2).length, 0u);
}

TEST(Utf8, ValidOnlyWhenEverySequenceIs) {
  // An empty text has no sequences, so no sequence can fail.
  EXPECT_TRUE(valid(""));
  EXPECT_TRUE(valid("plain"));
  EXPECT_TRUE(valid("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  // A lead byte at the end with nothing after it makes the whole text invalid.
  EXPECT_FALSE(valid("caf\xC3"));
  EXPECT_FALSE(valid("a\xED\xA0\x80z"));
  EXPECT_FALSE(valid("\xC0\xAF"));
}

constexpr std::string_view fffd = "\xEF\xBF\xBD";

// Joins the pieces in order, so an expected repair can be written as the kept text with fffd
// between.
std::string replaced(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto part : parts) out += part;
  return out;
}

struct RepairCase {
  const char* what;
  std::string_view bytes;
  std::string repaired;
};

// One U+FFFD per maximal subpart: the longest prefix of a well-formed sequence
// that the bytes start with, or one byte where none starts there.
TEST(Utf8, RepairReplacesEachMaximalSubpart) {
  // Worked case: in "\xE2(\xA1", E2 starts a three-byte sequence but "(" cannot continue it. So E2
  // alone is one subpart and becomes one fffd, "(" is kept, and the lone A1 becomes another fffd.
  // In "\xE0\x80\xAF", E0 may not be followed by 80, so each of the three bytes is its own
  // subpart.
  const RepairCase cases[] = {
      {"empty", "", ""},
      {"well-formed text stays", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"NUL stays", std::string_view("a\0b", 3), std::string("a\0b", 3)},
      {"three-byte sequence cut short inside the text",
       "a\xE2\x82"
       "b",
       replaced({"a", fffd, "b"})},
      {"four-byte sequence cut short inside the text",
       "\xF0\x9F\x98"
       "A",
       replaced({fffd, "A"})},
      {"cut short at the end", "ab\xF0\x9F\x98", replaced({"ab", fffd})},
      {"lead alone at the end", "ab\xC3", replaced({"ab", fffd})},
      {"lone continuation bytes", "\x80\xBF", replaced({fffd, fffd})},
      {"bytes that never occur", "\xFE\xFF", replaced({fffd, fffd})},
      {"overlong two bytes", "\xC0\xAF", replaced({fffd, fffd})},
      {"overlong three bytes", "\xE0\x80\xAF", replaced({fffd, fffd, fffd})},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", replaced({fffd, fffd, fffd, fffd})},
      {"surrogate", "\xED\xA0\x80", replaced({fffd, fffd, fffd})},
      {"last code point before the surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", replaced({fffd, fffd, fffd, fffd})},
      {"lead beyond U+10FFFF", "\xF5\x80\x80\x80", replaced({fffd, fffd, fffd, fffd})},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"bad continuation ends the subpart", "\xE2(\xA1", replaced({fffd, "(", fffd})},
      // The example of the Unicode standard, chapter 3.9, Table 3-8.
      {"Unicode's example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       replaced({"a", fffd, fffd, fffd, "b", fffd, "c", fffd, fffd, "d"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repair_maximal_subparts(c.bytes), c.repaired) << c.what;
    // Whatever the input, the repaired text must itself pass `valid`.
    EXPECT_TRUE(valid(repair_maximal_subparts(c.bytes))) << c.what;
  }
}

// `next` advances `pos` in place. Here "a" ends at 1. E2 82 is one subpart ended by "b", so one
// U+FFFD and pos 3. "b" ends at 4, C3 A9 gives U+00E9 at 6, and the cut-short F0 9F at the end
// gives U+FFFD at 8.
TEST(Utf8, NextStepsOverEachMaximalSubpart) {
  const std::string_view bytes =
      "a\xE2\x82"
      "b\xC3\xA9\xF0\x9F";
  std::vector<std::pair<char32_t, std::size_t>> steps;
  // The loop has no increment of its own; each call to `next` must move `pos` forward or the loop
  // never ends.
  for (std::size_t pos = 0; pos < bytes.size();) {
    const char32_t value = next(bytes, pos);
    steps.emplace_back(value, pos);
  }
  const std::vector<std::pair<char32_t, std::size_t>> expected = {
      {U'a', 1}, {U'\uFFFD', 3}, {U'b', 4}, {U'\u00E9', 6}, {U'\uFFFD', 8}};
  EXPECT_EQ(steps, expected);
}

}  // namespace
