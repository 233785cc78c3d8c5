/*
 * Checks that the ASCII character classes and case mappings act only on ASCII letters and digits,
 * both for single characters of any integer type and for whole strings.
 */
#include "lib/core/ascii.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using namespace velmor;

TEST(Ascii, ClassesHoldOnlyForAsciiWhateverTheIntegerType) {
  EXPECT_TRUE(is_ascii_digit('7'));
  EXPECT_FALSE(is_ascii_digit('a'));
  EXPECT_TRUE(is_ascii_alpha('q') && is_ascii_alpha('Q'));
  // Each of these sits just before or just after an ASCII letter range.
  EXPECT_FALSE(is_ascii_alpha('@') || is_ascii_alpha('[') || is_ascii_alpha('`') || is_ascii_alpha('{'));
  EXPECT_TRUE(is_ascii_alphanumeric('0') && is_ascii_alphanumeric('z'));
  EXPECT_FALSE(is_ascii_alphanumeric('-'));
  for (const char c : std::string_view("09afAF")) EXPECT_TRUE(is_ascii_hex_digit(c)) << c;
  for (const char c : std::string_view("gG:/@`")) EXPECT_FALSE(is_ascii_hex_digit(c)) << c;
  // Code points whose low byte is an ASCII letter or digit, a byte above 0x7F
  // as a signed char, and an end-of-input marker.
  EXPECT_FALSE(is_ascii_alpha(U'\u0141'));
  EXPECT_FALSE(is_ascii_digit(char32_t{0x130}));
  // 0x161 has the low byte of 'a', so a check on the low byte alone would pass it.
  EXPECT_FALSE(is_ascii_hex_digit(0x161));
  EXPECT_FALSE(is_ascii_alpha('\xC1'));
  EXPECT_FALSE(is_ascii_digit(-1));
  EXPECT_EQ(ascii_lower(U'\u0141'), U'\u0141');
}

TEST(Ascii, CaseMappingTouchesOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower('A'), 'a');
  EXPECT_EQ(ascii_lower('z'), 'z');
  EXPECT_EQ(ascii_upper('z'), 'Z');
  EXPECT_EQ(ascii_upper('@'), '@');
  EXPECT_EQ(ascii_lower("HTTPS_Proxy-1 \xC3\x89"), "https_proxy-1 \xC3\x89");
  EXPECT_EQ(ascii_upper("com1.txt \xC3\xA9"), "COM1.TXT \xC3\xA9");
  EXPECT_TRUE(ascii_iequals("Content-Type", "content-TYPE"));
  EXPECT_TRUE(ascii_iequals("", ""));
  EXPECT_FALSE(ascii_iequals("Accept", "Accept-"));
  // The two UTF-8 sequences differ by 0x20 in their last byte, as a case pair does, yet neither
  // byte is an ASCII letter.
  EXPECT_FALSE(ascii_iequals("\xC3\xA9", "\xC3\x89"));
  EXPECT_FALSE(ascii_iequals("[", "{"));
}

}  // namespace
