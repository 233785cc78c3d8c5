/*
 * Exercises dispatch_shell_command for the save_download command: which command names it answers,
 * how it takes the name and data strings out of the call arguments, and the exact texts for
 * arguments it rejects. The answer has two layers. An empty outer optional means the command name
 * is not handled; otherwise the inner Result holds the saved path or an error. The save is
 * supplied by Saved, which records each call and answers a path under /downloads, so the tests can
 * see whether and how it was reached.
 */
#include "src/downloads/shell_command.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmor::downloads {
namespace {

using nlohmann::json;

struct Saved {
  std::vector<std::pair<std::string, std::string>> calls;
  // The returned lambda captures this, so the Saved must outlive every dispatch using it.
  SaveDownload save() {
    return [this](std::string name, std::string data) -> Result<std::string> {
      calls.emplace_back(name, data);
      return "/downloads/" + name;
    };
  }
};

struct ArgCase {
  std::string label;
  CallArguments args;
  std::string error;
};

std::ostream& operator<<(std::ostream& os, const ArgCase& c) { return os << c.label; }

class ShellCommandArguments : public testing::TestWithParam<ArgCase> {};

// The same arguments are dispatched once as a copy and once moved. Both must give the same text,
// and neither may reach the save.
TEST_P(ShellCommandArguments, AreRejectedWithTheExactText) {
  Saved saved;
  const auto answer = dispatch_shell_command("save_download", GetParam().args, saved.save());
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->has_value());
  EXPECT_EQ(answer->error().text, GetParam().error);
  CallArguments taken = GetParam().args;
  const auto moved = dispatch_shell_command("save_download", std::move(taken), saved.save());
  ASSERT_TRUE(moved.has_value());
  ASSERT_FALSE(moved->has_value());
  EXPECT_EQ(moved->error().text, GetParam().error);
  EXPECT_TRUE(saved.calls.empty());
}

const std::string missing_name =
    "invalid args `name` for command `save_download`: command save_download missing required key name";
const std::string missing_data =
    "invalid args `data` for command `save_download`: command save_download missing required key data";

// For example, bad_type("name", "null") gives the text expected when name holds JSON null.
std::string bad_type(const std::string& key, const std::string& found) {
  return "invalid args `" + key + "` for command `save_download`: invalid type: " + found + ", expected a string";
}

std::vector<ArgCase> argument_cases() {
  // Anything but an object holding both keys, matched case-sensitively, reports the first missing
  // key. Name is checked before data, so when both are bad only name is reported.
  std::vector<ArgCase> cases = {
      {"bytes", std::vector<std::uint8_t>{1, 2, 3},
       "invalid args `name` for command `save_download`: command save_download expected a value for key name but the "
       "IPC call used a bytes payload"},
      {"no_arguments", json(), missing_name},
      {"null", json(nullptr), missing_name},
      {"text", json("name"), missing_name},
      {"number", json(3), missing_name},
      {"array", json::array({"a", "b"}), missing_name},
      {"empty_object", json::object(), missing_name},
      {"name_in_other_case", json{{"Name", "a"}, {"data", ""}}, missing_name},
      {"no_data", json{{"name", "a.txt"}}, missing_data},
      {"data_in_other_case", json{{"name", "a.txt"}, {"DATA", ""}}, missing_data},
      {"both_bad_reports_name", json{{"name", 1}, {"data", 2}}, bad_type("name", "integer `1`")},
      {"bad_name_no_data", json{{"name", nullptr}}, bad_type("name", "null")},
  };
  // Pairs each JSON value with its expected type text. Integers up to the unsigned 64-bit maximum
  // stay integers, one more becomes floating point, and whole floats such as 2.0 or 1e2 print with
  // a trailing .0.
  const std::vector<std::pair<json, std::string>> values = {
      {json(5), "integer `5`"},
      {json(-3), "integer `-3`"},
      {json::parse("18446744073709551615"), "integer `18446744073709551615`"},
      {json::parse("-9223372036854775808"), "integer `-9223372036854775808`"},
      {json::parse("18446744073709551616"), "floating point `1.8446744073709552e+19`"},
      {json(1.5), "floating point `1.5`"},
      {json::parse("2.0"), "floating point `2.0`"},
      {json::parse("1e2"), "floating point `100.0`"},
      {json::parse("-0.25"), "floating point `-0.25`"},
      {json(nullptr), "null"},
      {json(true), "boolean `true`"},
      {json(false), "boolean `false`"},
      {json::array(), "sequence"},
      {json::array({1, "x"}), "sequence"},
      {json::object(), "map"},
      {json{{"k", "v"}}, "map"},
  };
  // Each value is tried once as name and once as data. The index keeps the generated labels
  // unique, as test names must be.
  int i = 0;
  for (const auto& [value, text] : values) {
    cases.push_back({"name_type_" + std::to_string(i), json{{"name", value}, {"data", ""}}, bad_type("name", text)});
    cases.push_back({"data_type_" + std::to_string(i), json{{"name", "a"}, {"data", value}}, bad_type("data", text)});
    ++i;
  }
  return cases;
}

// Each case's label becomes its test name.
INSTANTIATE_TEST_SUITE_P(Table, ShellCommandArguments, testing::ValuesIn(argument_cases()),
                         [](const auto& param_info) { return param_info.param.label; });

// The unknown key extra is ignored, and both strings reach the save unchanged, with data not
// decoded.
TEST(ShellCommand, PassesBothStringsOnAndAnswersThePath) {
  Saved saved;
  const json args{{"name", "r\xC3\xA9sum\xC3\xA9.pdf"}, {"data", "QQ=="}, {"extra", 1}};
  const auto answer = dispatch_shell_command("save_download", args, saved.save());
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ(**answer, "/downloads/r\xC3\xA9sum\xC3\xA9.pdf");
  ASSERT_EQ(saved.calls.size(), 1U);
  EXPECT_EQ(saved.calls[0], std::make_pair(std::string("r\xC3\xA9sum\xC3\xA9.pdf"), std::string("QQ==")));
}

// Empty strings are valid arguments; whether they make a usable file is left to the save.
TEST(ShellCommand, EmptyStringsPassTheArgumentRule) {
  Saved saved;
  const auto answer = dispatch_shell_command("save_download", json{{"name", ""}, {"data", ""}}, saved.save());
  ASSERT_TRUE(answer.has_value() && answer->has_value());
  EXPECT_EQ(saved.calls.size(), 1U);
}

// The save's error text comes back as the answer's error unchanged.
TEST(ShellCommand, PassesTheCommandsFailureTextOn) {
  const auto answer = dispatch_shell_command(
      "save_download", json{{"name", "a"}, {"data", "QR=="}},
      [](std::string, std::string) -> Result<std::string> { return fail("Invalid last symbol 82, offset 1."); });
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->has_value());
  EXPECT_EQ(answer->error().text, "Invalid last symbol 82, offset 1.");
}

// Only the exact name save_download is handled. Another case, trailing blank, hyphen, plural or
// other command leaves the outer optional empty and the save uncalled.
TEST(ShellCommand, OtherCommandNamesAreNotAnswered) {
  for (const char* command :
       {"Save_download", "save_download ", "save-download", "", "plugin:opener|open_url", "save_downloads"}) {
    Saved saved;
    EXPECT_FALSE(dispatch_shell_command(command, json{{"name", "a"}, {"data", ""}}, saved.save()).has_value())
        << command;
    EXPECT_TRUE(saved.calls.empty());
  }
}

}  // namespace
}  // namespace velmor::downloads
