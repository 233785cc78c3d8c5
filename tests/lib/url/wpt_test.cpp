// Runs every case of a web-platform-tests URL data file (urltestdata.json
// format) as its own test. The file is the first argument that is not a
// GoogleTest flag; without one, the copy under the repository root is used.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "lib/url/url.hpp"
#include "tests/support/test_names.hpp"

namespace {

using velmor::test_support::case_name;
using velmor::test_support::printable;

std::string g_data_path;

struct Case {
  std::string name;
  nlohmann::json data;
};

std::vector<Case> load_cases() {
  std::ifstream in(g_data_path);
  if (!in) {
    ADD_FAILURE() << "cannot open URL test data " << g_data_path;
    return {};
  }
  const auto all = nlohmann::json::parse(in);
  std::vector<Case> cases;
  std::set<std::string> taken;
  for (const auto& entry : all) {
    if (!entry.is_object()) continue;  // comments between cases
    const std::string stem = case_name(entry.at("input").get<std::string>());
    std::string name = stem;
    for (int n = 2; !taken.insert(name).second; ++n) name = stem + "_" + std::to_string(n);
    cases.push_back({name, entry});
  }
  return cases;
}

void PrintTo(const Case& c, std::ostream* os) { *os << printable(c.data.at("input").get<std::string>()); }

class UrlTestData : public testing::TestWithParam<Case> {};

std::string text(const nlohmann::json& data, const char* key) { return data.at(key).get<std::string>(); }

TEST_P(UrlTestData, Parses) {
  const auto& data = GetParam().data;
  const std::string input = text(data, "input");
  SCOPED_TRACE("input: " + input);

  std::optional<velmor::url::Url> base;
  if (data.contains("base") && !data.at("base").is_null()) {
    auto parsed_base = velmor::url::parse(text(data, "base"));
    ASSERT_TRUE(parsed_base.has_value()) << "base does not parse: " << text(data, "base");
    base = std::move(*parsed_base);
  }
  auto result = velmor::url::parse(input, base ? &*base : nullptr);

  if (data.value("failure", false)) {
    EXPECT_FALSE(result.has_value()) << "parsed as " << result->href();
    return;
  }
  ASSERT_TRUE(result.has_value()) << result.error().text;
  const auto& url = *result;
  const std::string hostname = url.host().value_or("");
  const std::string port = url.port() ? std::to_string(*url.port()) : "";
  EXPECT_EQ(url.href(), text(data, "href"));
  EXPECT_EQ(url.scheme() + ":", text(data, "protocol"));
  EXPECT_EQ(url.username(), text(data, "username"));
  EXPECT_EQ(url.password(), text(data, "password"));
  EXPECT_EQ(port.empty() ? hostname : hostname + ":" + port, text(data, "host"));
  EXPECT_EQ(hostname, text(data, "hostname"));
  EXPECT_EQ(port, text(data, "port"));
  EXPECT_EQ(url.pathname(), text(data, "pathname"));
  const auto& query = url.query();
  EXPECT_EQ(query && !query->empty() ? "?" + *query : "", text(data, "search"));
  const auto& fragment = url.fragment();
  EXPECT_EQ(fragment && !fragment->empty() ? "#" + *fragment : "", text(data, "hash"));
  if (data.contains("origin")) {
    EXPECT_EQ(url.origin(), text(data, "origin"));
  }

  // The serialisation reads back as the same record.
  auto again = velmor::url::parse(url.href());
  ASSERT_TRUE(again.has_value()) << again.error().text;
  EXPECT_EQ(*again, url);
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, testing::ValuesIn(load_cases()),
                         [](const testing::TestParamInfo<Case>& param_info) { return param_info.param.name; });

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!arg.starts_with("-")) {
      g_data_path = arg;
      break;
    }
  }
  if (g_data_path.empty()) {
    const char* root = std::getenv("VELMOR_SOURCE_DIR");
    g_data_path = root != nullptr ? std::string(root) + "/tests/data/wpt-url/urltestdata.json"
                                  : std::string(VELMOR_URL_DEFAULT_DATA);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
