#include "lib/json/reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor::json {
namespace {

using nlohmann::json;

// The reader must agree with nlohmann's own parser on every text: the same
// value of the same types where it parses, nothing where it fails.
void expect_same_as_nlohmann(const std::string& text) {
  const json expected = json::parse(text, nullptr, false);
  const auto read = read_json(text);
  if (expected.is_discarded()) {
    EXPECT_FALSE(read.has_value()) << text;
    return;
  }
  ASSERT_TRUE(read.has_value()) << text;
  EXPECT_EQ(read->dump(), expected.dump()) << text;
  // dump() writes 1 for both an integer and a float of that value.
  std::vector<std::pair<const json*, const json*>> pending{{&*read, &expected}};
  while (!pending.empty()) {
    auto [a, b] = pending.back();
    pending.pop_back();
    ASSERT_EQ(a->type(), b->type()) << text;
    if (a->is_structured()) {
      ASSERT_EQ(a->size(), b->size()) << text;
      for (auto ia = a->begin(), ib = b->begin(); ia != a->end(); ++ia, ++ib) pending.push_back({&*ia, &*ib});
    }
  }
}

TEST(JsonReader, AgreesWithNlohmannOnEveryKindOfText) {
  const std::vector<std::string> texts = {
      // Values and white space.
      "null", "true", "false", " \t\r\n{ \"a\" : [ 1 , 2 ] } \n", "{}", "[]", "[[]]", "{\"a\":{}}", "\"\"",
      "\xEF\xBB\xBF{\"bom\":1}",
      // Numbers: integers, unsigned, floating point, limits and bad forms.
      "0", "-0", "5", "-3", "1.5", "1e3", "1E+3", "-1.25e-2", "18446744073709551615", "18446744073709551616",
      "9223372036854775807", "-9223372036854775808", "-9223372036854775809", "1e400", "01", "1.", ".5", "+1", "-", "1e",
      "--1", "1-2", "[1-2]", "0x10", "Infinity", "NaN", "[1,2.5,-7]",
      // Strings: escapes, surrogates, raw UTF-8, control characters.
      "\"plain text that is longer than eight bytes\"", "\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\te\"",
      "\"\\u0041\\u00e9\\u20AC\\ud83d\\ude00\"", "\"\\u0000\"", "\"\\ud83d\"", "\"\\ude00\"", "\"\\ud83d\\u0041\"",
      "\"\\ud83dx\"", "\"\\u12\"", "\"\\u12G4\"", "\"\\x\"", "\"\\\"", "\"unterminated", "\"tab\tin\"",
      "\"new\nline that is long enough\"", "\"\x7f\"", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"", "\"\xC3\"",
      "\"\xC0\xAF\"", "\"\xE0\x80\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xF8\x88\x80\x80\x80\"",
      "\"\x80\"",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one string split where the escape ends
      "\"12345678\xC3\xA9"
      "12345678\"",
      // Objects: duplicates keep the last value; malformed members fail.
      "{\"a\":1,\"a\":2}", "{\"name\":\"x\",\"data\":\"QUJD\",\"extra\":[null,{}]}", "{\"a\"}", "{\"a\":}", "{a:1}",
      "{\"a\":1,}", "[1,]", "[,1]", "{\"a\":1 \"b\":2}", "[1 2]", "{\"a\":1]", "[1}", "[", "{", "]",
      // Trailing content and empty input.
      "", " ", "1 2", "{} x", "nul", "truex", "[true false]"};
  for (const auto& text : texts) expect_same_as_nlohmann(text);
}

TEST(JsonReader, ReadsLongStringsWithEscapesAnywhereInThem) {
  std::string data(1 << 20, 'A');
  for (std::size_t i = 0; i < data.size(); i += 4093) data[i] = static_cast<char>('a' + i % 26);
  for (std::size_t cut : {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{9}, data.size() - 1}) {
    std::string text = "{\"name\":\"big.bin\",\"data\":\"" + data.substr(0, cut) + "\\n\\u00e9" + data.substr(cut) +
                       "\"}";
    expect_same_as_nlohmann(text);
  }
  expect_same_as_nlohmann("[\"" + data + "\x01\"]");
}

TEST(JsonReader, FollowsDeepNestingWithoutRecursion) {
  const std::size_t depth = 200000;
  const std::string open(depth, '['), close(depth, ']');
  auto read = read_json(open + close);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->is_array());
  EXPECT_FALSE(read_json(open + close.substr(1)).has_value());
}

}  // namespace
}  // namespace velmor::json
