/*
 * Tests `write_state` and `quote_label` on exact output: two-space indentation, a fixed field
 * order, a comma between records but none after the last, JSON escapes for labels, and a read back
 * through `read_state`.
 */
#include <string>

#include <gtest/gtest.h>

#include "components/window_state/state_file.hpp"

namespace velmor::window_state {
namespace {

// An empty table is written without newlines.
TEST(Writer, EmptyTableIsTwoBraces) { EXPECT_EQ(write_state({}), "{}"); }

TEST(Writer, OneRecordExactLayout) {
  const RecordTable table{{"main", WindowRecord{1280, 840, 312, 97, 0, 0, false, true, true, false}}};
  EXPECT_EQ(write_state(table),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 1280,\n"
            "    \"height\": 840,\n"
            "    \"x\": 312,\n"
            "    \"y\": 97,\n"
            "    \"prev_x\": 0,\n"
            "    \"prev_y\": 0,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
}

// INT_MIN is spelled -2147483647 - 1 because the literal 2147483648 does not fit in an int. Width
// holds the largest unsigned 32-bit value, and `default_record` writes as all zeros with visible
// and decorated true.
TEST(Writer, ExtremeValuesAndSeparators) {
  const RecordTable table{
      {"a", WindowRecord{4294967295U, 0, -2147483647 - 1, 2147483647, -1, -20, true, false, false, true}},
      {"b", default_record}};
  EXPECT_EQ(write_state(table),
            "{\n"
            "  \"a\": {\n"
            "    \"width\": 4294967295,\n"
            "    \"height\": 0,\n"
            "    \"x\": -2147483648,\n"
            "    \"y\": 2147483647,\n"
            "    \"prev_x\": -1,\n"
            "    \"prev_y\": -20,\n"
            "    \"maximized\": true,\n"
            "    \"visible\": false,\n"
            "    \"decorated\": false,\n"
            "    \"fullscreen\": true\n"
            "  },\n"
            "  \"b\": {\n"
            "    \"width\": 0,\n"
            "    \"height\": 0,\n"
            "    \"x\": 0,\n"
            "    \"y\": 0,\n"
            "    \"prev_x\": 0,\n"
            "    \"prev_y\": 0,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
}

struct Escape {
  std::string label;
  std::string quoted;
};

class LabelQuoting : public ::testing::TestWithParam<Escape> {};

TEST_P(LabelQuoting, Exact) { EXPECT_EQ(quote_label(GetParam().label), GetParam().quoted); }

INSTANTIATE_TEST_SUITE_P(Writer, LabelQuoting,
                         ::testing::Values(Escape{"main", "\"main\""}, Escape{"", "\"\""}, Escape{"a\"b", "\"a\\\"b\""},
                                           Escape{"a\\b", "\"a\\\\b\""}, Escape{"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
                                           Escape{std::string("\0\x01\x0b\x1f", 4), "\"\\u0000\\u0001\\u000b\\u001f\""},
                                           Escape{"a/b\x7f", "\"a/b\x7f\""},
                                           Escape{"\xC3\xA9\xE2\x82\xAC", "\"\xC3\xA9\xE2\x82\xAC\""}));

TEST(Writer, LabelNeedingEscapesInFile) {
  const RecordTable table{{"w\"1\\\n\x01", WindowRecord{1, 2, 3, 4, 5, 6, false, true, true, false}}};
  const std::string text = write_state(table);
  // The label's escapes must appear in the file's first key.
  EXPECT_TRUE(text.starts_with("{\n  \"w\\\"1\\\\\\n\\u0001\": {\n    \"width\": 1,\n")) << text;
  auto back = read_state(text);
  ASSERT_TRUE(back.has_value());
  // Reading the written text must give the same table, label included.
  EXPECT_EQ(*back, table);
}

}  // namespace
}  // namespace velmor::window_state
