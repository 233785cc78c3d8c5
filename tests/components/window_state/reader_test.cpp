/*
 * Tests read_state, which turns the text of a state file into a table of window records keyed by
 * label, or fails as a whole. Helpers build a record object from base_members and change, drop,
 * repeat or add one key, and file_with places that record under the label main. ReaderAccepts
 * checks the exact table produced for layouts, extra keys, escapes and numeric limits.
 * ReaderRejects lists texts where a single flaw must refuse the entire file, even when it sits in
 * one record or in an unknown key's value.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "components/window_state/state_file.hpp"

namespace velmor::window_state {
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// A record object whose values are given as JSON text, so a case can change,
// drop, repeat or add one key.
Members base_members() {
  return {{"width", "1280"},      {"height", "840"},     {"x", "-312"},         {"y", "97"},
          {"prev_x", "10"},       {"prev_y", "20"},      {"maximized", "true"}, {"visible", "false"},
          {"decorated", "false"}, {"fullscreen", "true"}};
}
// Matches base_members field by field, in the order the array form uses, width first and
// fullscreen last.
const WindowRecord base_record{1280, 840, -312, 97, 10, 20, true, false, false, true};

std::string object(const Members& members) {
  std::string out = "{";
  // Adds a comma before every member but the first, since out holds only the opening brace until
  // then; members a=1 and b=2 give {"a":1,"b":2}.
  for (const auto& [k, v] : members) out += (out.size() > 1 ? "," : "") + ("\"" + k + "\":" + v);
  return out + "}";
}
Members replaced(std::string key, std::string value) {
  Members m = base_members();
  for (auto& [k, v] : m) {
    // A key that is absent leaves the members unchanged.
    if (k == key) v = value;
  }
  return m;
}
Members without(const std::string& key) {
  Members m = base_members();
  // Drops every member with that key, leaving a nine-key record that must be refused.
  std::erase_if(m, [&](const auto& kv) { return kv.first == key; });
  return m;
}
Members plus(std::string key, std::string value) {
  Members m = base_members();
  // Appended after all ten keys, so plus with a known key such as x yields a duplicate key.
  m.emplace_back(std::move(key), std::move(value));
  return m;
}
// Makes the record text the only entry of a table, under the label main.
std::string file_with(const std::string& record) { return "{\"main\":" + record + "}"; }
// A valid one-record file that several rejected cases extend with a prefix or trailing text.
const std::string good = file_with(object(base_members()));

struct Accepted {
  std::string name;
  std::string text;
  RecordTable table;
};

class ReaderAccepts : public ::testing::TestWithParam<Accepted> {};

TEST_P(ReaderAccepts, GivesTable) {
  auto table = read_state(GetParam().text);
  // Streams the input text so a failing case shows what was parsed.
  ASSERT_TRUE(table.has_value()) << GetParam().text;
  EXPECT_EQ(*table, GetParam().table);
}

WindowRecord with_width(std::uint32_t w) {
  WindowRecord r = base_record;
  r.width = w;
  return r;
}
// XMinimum passes -2147483647 - 1 because the literal 2147483648 does not fit an int, so its
// negation would not be an int.
WindowRecord with_x(std::int32_t x) {
  WindowRecord r = base_record;
  r.x = x;
  return r;
}

// deep_array(3) gives [[[]]]; one accepted case nests 100000 levels inside an unknown key.
std::string deep_array(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A record may be an object with exactly the ten known keys in any order, or an array of those ten
// values in field order. Unknown keys are skipped whatever their value, including repeats,
// 100000-deep nesting and numbers far beyond any integer type such as 1e999, and key names compare
// case-sensitively. A repeated label keeps the later record. Width takes the full unsigned 32-bit
// range and x the signed one, -0 reads as 0, and a default record is kept as an entry.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ReaderAccepts,
    ::testing::Values(
        Accepted{"EmptyObject", "{}", {}}, Accepted{"WhitespaceAround", " \t\r\n{ }\r\n\t ", {}},
        Accepted{"OneRecord", good, {{"main", base_record}}},
        Accepted{"WriterLayout",
                 "{\n  \"main\": {\n    \"width\": 1280,\n    \"height\": 840,\n    \"x\": 312,\n    \"y\": 97,\n"
                 "    \"prev_x\": 0,\n    \"prev_y\": 0,\n    \"maximized\": false,\n    \"visible\": true,\n"
                 "    \"decorated\": true,\n    \"fullscreen\": false\n  }\n}",
                 {{"main", WindowRecord{1280, 840, 312, 97, 0, 0, false, true, true, false}}}},
        Accepted{"KeysInAnyOrder",
                 "{\"main\":{\"fullscreen\":true,\"decorated\":false,\"visible\":false,\"maximized\":true,"
                 "\"prev_y\":20,\"prev_x\":10,\"y\":97,\"x\":-312,\"height\":840,\"width\":1280}}",
                 {{"main", base_record}}},
        Accepted{"ArrayOfTen", file_with("[1280,840,-312,97,10,20,true,false,false,true]"), {{"main", base_record}}},
        Accepted{"ExtraScalarKeySkipped", file_with(object(plus("opacity", "0.5"))), {{"main", base_record}}},
        Accepted{"ExtraNestedKeySkipped",
                 file_with(object(plus("extra", R"({"width":"no","a":[1,{"x":null}],"b":{}})"))),
                 {{"main", base_record}}},
        Accepted{
            "ExtraKeyTwice", file_with(object(plus("note", "1")).insert(1, "\"note\":2,")), {{"main", base_record}}},
        Accepted{
            "DeeplyNestedExtraValue", file_with(object(plus("deep", deep_array(100000)))), {{"main", base_record}}},
        Accepted{"ExtraHugeExponentSkipped", file_with(object(plus("big", "1e999"))), {{"main", base_record}}},
        Accepted{"ExtraHugeIntegerSkipped",
                 file_with(object(plus("big", "-" + std::string(400, '9')))),
                 {{"main", base_record}}},
        Accepted{"ExtraHugeNumbersNested",
                 file_with(object(plus("big", "[1E+999,{\"n\":-0.5e-999},2]"))),
                 {{"main", base_record}}},
        Accepted{"NumberTextInLabelsKept",
                 "{\"1e999\":" + object(base_members()) + ",\"a\\\"-1e999\":" + object(replaced("x", "5")) + "}",
                 {{"1e999", base_record}, {"a\"-1e999", with_x(5)}}},
        Accepted{"KeyCaseDiffersIsExtra", file_with(object(plus("Width", "\"big\""))), {{"main", base_record}}},
        Accepted{"SameLabelTwiceLaterWins",
                 "{\"main\":" + object(replaced("width", "1")) + ",\"main\":" + object(base_members()) + "}",
                 {{"main", base_record}}},
        Accepted{"SeveralLabels",
                 "{\"a\":" + object(base_members()) + ",\"\":" + object(replaced("x", "5")) + "}",
                 {{"a", base_record}, {"", with_x(5)}}},
        Accepted{"LabelEscapes",
                 "{\"m\\u00e9\\n\\\"\\/\":" + object(base_members()) + "}",
                 {{"m\xC3\xA9\n\"/", base_record}}},
        Accepted{
            "WidthLimits", file_with(object(replaced("width", "4294967295"))), {{"main", with_width(4294967295U)}}},
        Accepted{"WidthZero", file_with(object(replaced("width", "0"))), {{"main", with_width(0)}}},
        Accepted{"MinusZeroIsZero", file_with(object(replaced("width", "-0"))), {{"main", with_width(0)}}},
        Accepted{"XMinimum", file_with(object(replaced("x", "-2147483648"))), {{"main", with_x(-2147483647 - 1)}}},
        Accepted{"XMaximum", file_with(object(replaced("x", "2147483647"))), {{"main", with_x(2147483647)}}},
        Accepted{"DefaultRecordKept", file_with("[0,0,0,0,0,0,false,true,true,false]"), {{"main", default_record}}}),
    [](const auto& p) { return p.param.name; });

struct Rejected {
  std::string name;
  std::string text;
};

class ReaderRejects : public ::testing::TestWithParam<Rejected> {};

// Labels must also be valid JSON strings: invalid UTF-8, a lone high-surrogate escape, a raw tab
// and single quotes are all refused.
TEST_P(ReaderRejects, WholeFile) { EXPECT_FALSE(read_state(GetParam().text).has_value()) << GetParam().text; }

// Only space, tab, CR and LF count as whitespace, so a byte-order mark, form feed or no-break
// space refuses the file, as do comments, trailing commas and anything after the single top-level
// object. A known key that is missing, repeated or of the wrong type fails, as do fractions,
// exponents, leading zeros, plus signs and out-of-range values. Unknown values must still be well
// formed: 01e999 is refused though 1e999 is skipped. One bad record anywhere fails the table,
// including the later of two under one label.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ReaderRejects,
    ::testing::Values(Rejected{"Empty", ""}, Rejected{"OnlyWhitespace", " \n"}, Rejected{"Null", "null"},
                      Rejected{"TopLevelArray", "[" + object(base_members()) + "]"},
                      Rejected{"TopLevelString", "\"main\""},
                      Rejected{"TrailingCommaInTable", "{\"main\":" + object(base_members()) + ",}"},
                      Rejected{"TrailingCommaInRecord",
                               file_with(object(base_members()).insert(object(base_members()).size() - 1, ","))},
                      Rejected{"LineComment", "// window\n" + good}, Rejected{"BlockComment", "{/* w */}"},
                      Rejected{"ByteOrderMark", "\xEF\xBB\xBF" + good},
                      Rejected{"ByteOrderMarkEmptyTable", "\xEF\xBB\xBF{}"}, Rejected{"TextAfterObject", good + "x"},
                      Rejected{"SecondObject", "{}{}"}, Rejected{"NulAfterObject", std::string("{}\0", 3)},
                      Rejected{"FormFeedIsNoWhitespace", "\f{}"}, Rejected{"NoBreakSpaceIsNoWhitespace", "\xC2\xA0{}"},
                      Rejected{"Unterminated", "{\"main\":" + object(base_members())},
                      Rejected{"MissingFullscreen", file_with(object(without("fullscreen")))},
                      Rejected{"MissingWidth", file_with(object(without("width")))},
                      Rejected{"XTwice", file_with(object(plus("x", "1")))},
                      Rejected{"ExtraValueMalformed", file_with(object(plus("extra", "[1,}")))},
                      Rejected{"RecordNull", file_with("null")}, Rejected{"RecordNumber", file_with("1")},
                      Rejected{"RecordString", file_with("\"x\"")}, Rejected{"RecordEmptyObject", file_with("{}")},
                      Rejected{"ArrayOfNine", file_with("[1280,840,-312,97,10,20,true,false,false]")},
                      Rejected{"ArrayOfEleven", file_with("[1280,840,-312,97,10,20,true,false,false,true,1]")},
                      Rejected{"ArrayWrongOrder", file_with("[true,840,-312,97,10,20,1280,false,false,true]")},
                      Rejected{"ArrayNestedValue", file_with("[[1280],840,-312,97,10,20,true,false,false,true]")},
                      Rejected{"WidthFraction", file_with(object(replaced("width", "1280.0")))},
                      Rejected{"WidthExponent", file_with(object(replaced("width", "1e3")))},
                      Rejected{"WidthNegative", file_with(object(replaced("width", "-5")))},
                      Rejected{"WidthTooLarge", file_with(object(replaced("width", "4294967296")))},
                      Rejected{"WidthHuge", file_with(object(replaced("width", "184467440737095516160")))},
                      Rejected{"WidthHugeExponent", file_with(object(replaced("width", "1e999")))},
                      Rejected{"XHugeInteger", file_with(object(replaced("x", "-" + std::string(400, '9'))))},
                      Rejected{"ArrayHugeValue", file_with("[1280,840,1e400,97,10,20,true,false,false,true]")},
                      Rejected{"ExtraHugeNumberMalformed", file_with(object(plus("big", "01e999")))},
                      Rejected{"HeightString", file_with(object(replaced("height", "\"840\"")))},
                      Rejected{"HeightNull", file_with(object(replaced("height", "null")))},
                      Rejected{"HeightBoolean", file_with(object(replaced("height", "true")))},
                      Rejected{"XTooLarge", file_with(object(replaced("x", "2147483648")))},
                      Rejected{"XTooSmall", file_with(object(replaced("x", "-2147483649")))},
                      Rejected{"PrevYHugeNegative", file_with(object(replaced("prev_y", "-92233720368547758090")))},
                      Rejected{"YObject", file_with(object(replaced("y", "{}")))},
                      Rejected{"MaximizedNumber", file_with(object(replaced("maximized", "1")))},
                      Rejected{"VisibleString", file_with(object(replaced("visible", "\"true\"")))},
                      Rejected{"DecoratedNull", file_with(object(replaced("decorated", "null")))},
                      Rejected{"FullscreenArray", file_with(object(replaced("fullscreen", "[true]")))},
                      Rejected{"LeadingZero", file_with(object(replaced("width", "01280")))},
                      Rejected{"PlusSign", file_with(object(replaced("x", "+1")))},
                      Rejected{"OneBadRecordAmongGood",
                               "{\"a\":" + object(base_members()) + ",\"b\":" + object(without("y")) + "}"},
                      Rejected{"LaterDuplicateLabelBad",
                               "{\"main\":" + object(base_members()) + ",\"main\":" + object(without("y")) + "}"},
                      Rejected{"InvalidUtf8InLabel", "{\"\xFF\":" + object(base_members()) + "}"},
                      Rejected{"LoneSurrogateInLabel", "{\"\\ud800\":" + object(base_members()) + "}"},
                      Rejected{"RawControlInLabel", "{\"a\tb\":" + object(base_members()) + "}"},
                      Rejected{"SingleQuotes", "{'main':" + object(base_members()) + "}"}),
    [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace velmor::window_state
