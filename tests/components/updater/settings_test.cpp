/*
 * Exercises the updater's configuration path step by step. read_settings turns a JSON section into
 * settings or an error with text. build_updater combines those settings and the headers held in
 * UpdaterState with process facts from UpdaterInputs. The HTTP helpers for the Accept header,
 * reason phrases, Content-Length and proxy choice are checked on their own. Each table-driven test
 * runs every row and streams the row's name or input, so a failure points at its row.
 */
#include "components/updater/settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/updater/updater.hpp"

namespace velmor::updater {
namespace {

TEST(UpdaterSettings, Sections) {
  struct Case {
    std::string name;
    std::string json;
    std::string error;  // empty: accepted; "*": refused with any text
  };
  // The insecure-endpoint text is compared as a whole string, so every refused non-https row must
  // produce exactly this wording.
  const std::string insecure(insecure_endpoint_error);
  // Rows show that every endpoint in the list is checked, not only the first, and that the scheme
  // check ignores letter case. Any scheme but https is refused unless
  // dangerousInsecureTransportProtocol is true. A missing endpoints key is accepted here;
  // build_updater refuses an empty list later.
  const std::vector<Case> cases = {
      {"shipped form",
       R"({"endpoints":["https://velmor.ai/desktop/latest.json"],"pubkey":"K","windows":{"installMode":"passive"}})",
       ""},
      {"scheme letter case", R"({"endpoints":["HTTPS://velmor.ai/x"],"pubkey":"K"})", ""},
      {"http endpoint", R"({"endpoints":["http://velmor.ai/desktop/latest.json"],"pubkey":"K"})", insecure},
      {"second endpoint http", R"({"endpoints":["https://a/x","http://b/x"],"pubkey":"K"})", insecure},
      {"ftp endpoint", R"({"endpoints":["ftp://velmor.ai/x"],"pubkey":"K"})", insecure},
      {"insecure allowed by the flag",
       R"({"endpoints":["http://velmor.ai/x"],"pubkey":"K","dangerousInsecureTransportProtocol":true})", ""},
      {"endpoint not a URL", R"({"endpoints":["not a url"],"pubkey":"K"})", "*"},
      {"endpoint not a string", R"({"endpoints":[5],"pubkey":"K"})", "*"},
      {"no pubkey", R"({"endpoints":["https://a/x"]})", "missing field `pubkey`"},
      {"unknown install mode", R"({"endpoints":[],"pubkey":"K","windows":{"installMode":"silent"}})", "*"},
      {"installer args not strings", R"({"pubkey":"K","windows":{"installerArgs":[1]}})", "*"},
      {"flag of wrong type", R"({"pubkey":"K","dangerousAcceptInvalidCerts":"yes"})", "*"},
      {"null section", "null", "*"},
      {"no endpoints key", R"({"pubkey":"K"})", ""},
  };
  for (const auto& c : cases) {
    // The text "null" also parses, to a JSON null, so read_settings itself must refuse a section
    // that is not an object.
    auto settings = read_settings(nlohmann::json::parse(c.json));
    if (c.error.empty()) {
      // gtest evaluates the streamed message only when the check fails, so error() is read only on
      // a failed result.
      EXPECT_TRUE(settings) << c.name << ": " << settings.error().text;
    } else {
      // ASSERT ends the whole test at the first wrongly accepted row, before error() could be read
      // on a success; later rows then do not run.
      ASSERT_FALSE(settings) << c.name;
      // Rows marked "*" only require refusal and leave the error wording free.
      if (c.error != "*") {
        EXPECT_EQ(settings.error().text, c.error) << c.name;
      }
    }
  }
}

TEST(UpdaterSettings, Values) {
  auto settings = read_settings(nlohmann::json::parse(
      R"({"endpoints":["https://velmor.ai/desktop/latest.json"],"pubkey":"K",
          "windows":{"installMode":"quiet","installerArgs":["/D=C:\\x","--y"]}})"));
  ASSERT_TRUE(settings);
  ASSERT_EQ(settings->endpoints.size(), 1u);
  EXPECT_EQ(settings->endpoints[0].href(), "https://velmor.ai/desktop/latest.json");
  EXPECT_EQ(settings->pubkey, "K");
  // windows is optional and is filled here only because the JSON has a windows section.
  ASSERT_TRUE(settings->windows);
  EXPECT_EQ(settings->windows->install_mode, InstallMode::Quiet);
  // Installer arguments keep their order and bytes, backslash included.
  EXPECT_EQ(settings->windows->installer_args, (std::vector<std::string>{"/D=C:\\x", "--y"}));

  // An empty windows object still yields a windows section, with the install mode defaulting to
  // Passive.
  auto defaults = read_settings(nlohmann::json::parse(R"({"pubkey":"K","windows":{}})"));
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->windows->install_mode, InstallMode::Passive);
}

TEST(UpdaterBuild, FieldsAndErrors) {
  UpdaterState state;
  // Dereferenced without a check because this JSON is the accepted shipped form.
  state.settings = *read_settings(nlohmann::json::parse(
      R"({"endpoints":["https://velmor.ai/desktop/latest.json"],"pubkey":"K","windows":{"installerArgs":["--x"]}})"));
  state.headers = {{"X-A", "b"}};
  // Each call builds fresh inputs, since the later cases change a copy and move it into
  // build_updater.
  auto inputs = [] {
    UpdaterInputs in;
    in.product_name = "Velmor AI";
    in.current_version = *semver::parse("1.1.2");
    in.process_args = {"/opt/velmor/velmor-desktop", "--flag"};
    in.executable_path = [] { return Result<std::filesystem::path>("/opt/velmor/velmor-desktop"); };
    return in;
  };

  auto built = build_updater(state, inputs());
  ASSERT_TRUE(built) << built.error().text;
  EXPECT_EQ(built->endpoints.size(), 1u);
  EXPECT_EQ(built->product_name, "Velmor AI");
  EXPECT_EQ(semver::to_string(built->current_version), "1.1.2");
  EXPECT_EQ(built->headers, state.headers);
  // installer_extra_args is taken from windows.installerArgs of the settings.
  EXPECT_EQ(built->installer_extra_args, (std::vector<std::string>{"--x"}));
  EXPECT_EQ(built->process_args, (std::vector<std::string>{"/opt/velmor/velmor-desktop", "--flag"}));
  // These target and arch values are expected whatever host runs the test.
  EXPECT_EQ(built->target, "windows");
  EXPECT_EQ(built->arch, "x86_64");
  // executable_folder is the parent of the executable path: /opt/velmor/velmor-desktop gives
  // /opt/velmor.
  EXPECT_EQ(built->executable_folder, "/opt/velmor");

  UpdaterState empty = state;
  // read_settings allows no endpoints, but build_updater refuses an empty list with its own text.
  empty.settings.endpoints.clear();
  auto no_endpoints = build_updater(empty, inputs());
  ASSERT_FALSE(no_endpoints);
  EXPECT_EQ(no_endpoints.error().text, "Updater does not have any endpoints set.");

  auto failing = inputs();
  failing.executable_path = [] {
    // The executable lookup's error text is passed through unchanged.
    return Result<std::filesystem::path>(fail("No such file or directory (os error 2)"));
  };
  auto no_exe = build_updater(state, std::move(failing));
  ASSERT_FALSE(no_exe);
  EXPECT_EQ(no_exe.error().text, "No such file or directory (os error 2)");

  auto bare = inputs();
  // A bare file name has an empty parent path, so no extract folder can be derived.
  bare.executable_path = [] { return Result<std::filesystem::path>("velmor-desktop"); };
  auto no_folder = build_updater(state, std::move(bare));
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().text, "Failed to determine updater package extract path.");

  auto no_args = inputs();
  // Empty process arguments are allowed and stay empty.
  no_args.process_args.clear();
  auto built_without_args = build_updater(state, std::move(no_args));
  ASSERT_TRUE(built_without_args);
  EXPECT_TRUE(built_without_args->process_args.empty());
}

TEST(AcceptRule, OneFunctionForBothRequests) {
  // with_default_accept appends the given Accept value after existing headers, and only when no
  // Accept header exists under any letter case.
  EXPECT_EQ(with_default_accept({}, manifest_accept), (Headers{{"Accept", "application/json"}}));
  EXPECT_EQ(with_default_accept({{"X", "1"}}, installer_accept),
            (Headers{{"X", "1"}, {"Accept", "application/octet-stream"}}));
  EXPECT_EQ(with_default_accept({{"aCcEpT", "text/plain"}}, installer_accept), (Headers{{"aCcEpT", "text/plain"}}));
}

TEST(HttpDetails, ReasonPhrases) {
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(reason_phrase(418), "I'm a teapot");
  // Codes with no known phrase, such as 599 and 299, get a fixed fallback text.
  EXPECT_EQ(reason_phrase(599), "<unknown status code>");
  EXPECT_EQ(reason_phrase(299), "<unknown status code>");
}

TEST(HttpDetails, AnnouncedLength) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> expected;
  };
  // Accepted: decimal digits with at most one leading plus, up to the largest uint64. One past
  // that, 18446744073709551616, is refused as overflow. Also refused: a sign alone, a minus,
  // letters, inner spaces, empty text and any other bytes.
  const std::vector<Case> cases = {
      {"123", 123},
      {"+123", 123},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {"12a", std::nullopt},
      {"", std::nullopt},
      {"1 2", std::nullopt},
      {"\xC3\xA9", std::nullopt},
      {"+", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(announced_length({{"Content-Length", c.value}}), c.expected) << c.value;
  }
  // No Content-Length header gives no length.
  EXPECT_EQ(announced_length({}), std::nullopt);
  // The header name is matched without regard to letter case.
  EXPECT_EQ(announced_length({{"content-length", "7"}}), 7u);
}

TEST(HttpDetails, ProxyChoice) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string scheme;
    std::string proxy;
    std::string no_proxy;
  };
  // For https, HTTPS_PROXY wins over https_proxy unless it is empty, and HTTP_PROXY serves only
  // http. ALL_PROXY in either case is the fallback behind the scheme's own variable. NO_PROXY wins
  // over no_proxy, and "*" is passed on as text.
  const std::vector<Case> cases = {
      {{}, "https", "", ""},
      {{{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:1"}}, "https", "http://up:1", ""},
      {{{"https_proxy", "http://low:1"}}, "https", "http://low:1", ""},
      {{{"HTTPS_PROXY", ""}, {"https_proxy", "http://low:1"}}, "https", "http://low:1", ""},
      {{{"HTTP_PROXY", "http://h:1"}}, "https", "", ""},
      {{{"HTTP_PROXY", "http://h:1"}}, "http", "http://h:1", ""},
      {{{"ALL_PROXY", "socks5://a:1"}}, "https", "socks5://a:1", ""},
      {{{"all_proxy", "socks5://a:1"}, {"HTTPS_PROXY", "http://s:1"}}, "https", "http://s:1", ""},
      {{{"NO_PROXY", "a.b"}, {"no_proxy", "c.d"}, {"HTTP_PROXY", "http://h:1"}}, "http", "http://h:1", "a.b"},
      {{{"no_proxy", "*"}}, "http", "", "*"},
  };
  for (const auto& c : cases) {
    // The lookup reads only the row's map, so the real environment cannot change the result.
    EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
      if (auto it = c.env.find(std::string(name)); it != c.env.end()) return it->second;
      return std::nullopt;
    };
    const ProxyChoice choice = choose_proxy(env, c.scheme);
    EXPECT_EQ(choice.proxy, c.proxy) << c.scheme;
    EXPECT_EQ(choice.no_proxy, c.no_proxy) << c.scheme;
  }
}

}  // namespace
}  // namespace velmor::updater
