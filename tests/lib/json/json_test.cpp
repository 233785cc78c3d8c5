/*
 * Tests for the JSON argument helpers and for `invalid_type_text`. They show that copying a
 * required string leaves the argument's buffer in place while taking it moves that buffer out.
 * They also fix the exact message naming the wrong type and the value found.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/json/arguments.hpp"
#include "lib/json/type_text.hpp"

namespace velmor::json {
namespace {

using nlohmann::json;

// The full table of argument failures runs through the commands that use
// these (shell_command_test, opener_test); here what they cannot show.
TEST(RequiredString, TakingMovesTheTextOutInsteadOfCopyingIt) {
  // One mebibyte is far beyond any short-string buffer, so the string's data pointer identifies
  // its heap buffer.
  CallArguments args = json{{"data", std::string(1 << 20, 'A')}};
  // The address of the buffer held inside the arguments, before either helper runs.
  const char* held = std::get<json>(args)["data"].get_ref<const std::string&>().data();
  auto copied = required_string(args, "save_download", "data");
  ASSERT_TRUE(copied.has_value());
  // A copy has its own buffer.
  EXPECT_NE(copied->data(), held);
  // The copy must come first: after the take, the arguments no longer hold this buffer.
  auto taken = take_required_string(args, "save_download", "data");
  ASSERT_TRUE(taken.has_value());
  // Taking moves the string, so the caller receives the very same buffer.
  EXPECT_EQ(taken->data(), held);
  EXPECT_EQ(taken->size(), std::size_t{1} << 20);
}

// Rows pair a value and the expected phrase with the full message. Numbers appear as nlohmann
// writes them, so 1e300 shows as 1e+300. Strings appear quoted with JSON escapes, and arrays are
// named "sequence" without their contents.
TEST(TypeText, NamesTheValueFoundAndWhatWasExpected) {
  const struct {
    json value;
    std::string expected;
    std::string text;
  } cases[] = {
      {json(7), "a string for `pubkey`", "invalid type: integer `7`, expected a string for `pubkey`"},
      {json(2.5), "a URL string in `endpoints`",
       "invalid type: floating point `2.5`, expected a URL string in `endpoints`"},
      {json::parse("1e300"), "a string", "invalid type: floating point `1e+300`, expected a string"},
      {json("x"), "an object for `windows`", "invalid type: string \"x\", expected an object for `windows`"},
      {json("say \"hi\"\n"), "a boolean", "invalid type: string \"say \\\"hi\\\"\\n\", expected a boolean"},
      // Dumped as it is, ill-formed UTF-8 would throw.
      {json(std::string("a\xE2\x82"
                        "b")),
       "a map",
       "invalid type: string \"a\xEF\xBF\xBD"
       "b\", expected a map"},
      {json::array(), "an object or null for `platforms`",
       "invalid type: sequence, expected an object or null for `platforms`"},
      {json(nullptr), "the updater settings object", "invalid type: null, expected the updater settings object"},
  };
  // The type name in the failure message identifies which row failed.
  for (const auto& c : cases) EXPECT_EQ(invalid_type_text(c.value, c.expected), c.text) << c.value.type_name();
}

}  // namespace
}  // namespace velmor::json
