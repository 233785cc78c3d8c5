#include "lib/core/utf8.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using velmor::utf8::decode;
using velmor::utf8::valid;

struct DecodeCase {
  std::string_view bytes;
  char32_t value;
  std::size_t length;  // 0: not well-formed
};

TEST(Utf8, DecodesTheFirstSequenceOrRefusesIt) {
  const DecodeCase cases[] = {
      {"A", U'A', 1},
      {std::string_view("\0", 1), 0, 1},
      {"\xC3\xA9x", U'\u00E9', 2},
      {"\xE2\x82\xAC", U'\u20AC', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      {"\x80", 0, 0},                  // continuation byte as lead
      {"\xFF", 0, 0},                  // no such lead
      {"\xC3", 0, 0},                  // cut short
      {"\xE2\x82", 0, 0},              // cut short
      {"\xC3(", 0, 0},                 // bad continuation
      {"\xC0\xAF", 0, 0},              // overlong "/"
      {"\xE0\x80\xAF", 0, 0},          // overlong "/"
      {"\xED\xA0\x80", 0, 0},          // surrogate
      {"\xF4\x90\x80\x80", 0, 0},      // above U+10FFFF
  };
  for (const auto& c : cases) {
    const auto cp = decode(c.bytes, 0);
    EXPECT_EQ(cp.length, c.length) << testing::PrintToString(c.bytes);
    if (c.length != 0) {
      EXPECT_EQ(cp.value, c.value) << testing::PrintToString(c.bytes);
    }
  }
}

TEST(Utf8, DecodesAtAnOffset) {
  const auto cp = decode("ab\xE2\x82\xAC", 2);
  EXPECT_EQ(cp.value, U'\u20AC');
  EXPECT_EQ(cp.length, 3u);
  EXPECT_EQ(decode("ab\xE2\x82", 2).length, 0u);
}

TEST(Utf8, ValidOnlyWhenEverySequenceIs) {
  EXPECT_TRUE(valid(""));
  EXPECT_TRUE(valid("plain"));
  EXPECT_TRUE(valid("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  EXPECT_FALSE(valid("caf\xC3"));
  EXPECT_FALSE(valid("a\xED\xA0\x80z"));
  EXPECT_FALSE(valid("\xC0\xAF"));
}

}  // namespace
