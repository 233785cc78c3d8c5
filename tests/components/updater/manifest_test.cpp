/*
 * Tests reading update manifests. parse_manifest_json turns the body into JSON and marks syntax
 * errors as decoding errors. read_update_manifest checks the version, the optional pub_date and
 * either a top-level url/signature pair or a platforms map. choose_download then tries
 * platform_keys in order. Further tests cover is_newer ordering, platform keys and bundle types,
 * and endpoint template substitution with URL-encoded versions.
 */
#include "components/updater/manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/updater/updater.hpp"

namespace velmor::updater {
namespace {

// The same two keys used by every case: the nsis key first, then the plain one.
const std::vector<std::string> keys = platform_keys("windows", "x86_64", InstallerKind::Nsis);

struct ManifestCase {
  std::string name;
  std::string json;
  std::string version;  // expected version when read; empty: refused
  std::string address;  // expected download address for this platform; empty: any / none
  std::string error;    // exact error when known (read error, or platform choice error)
};

// Case names become readable parameter labels in test output.
void PrintTo(const ManifestCase& c, std::ostream* os) { *os << c.name; }

class Manifests : public testing::TestWithParam<ManifestCase> {};

TEST_P(Manifests, ReadAndChoose) {
  const auto& c = GetParam();
  // Every case is valid JSON; refusals must come from read_update_manifest.
  auto json = parse_manifest_json(c.json);
  ASSERT_TRUE(json) << json.error().text;
  auto manifest = read_update_manifest(*json);
  // An empty expected version means refusal; the text is compared only when one is given.
  if (c.version.empty()) {
    ASSERT_FALSE(manifest) << "accepted";
    if (!c.error.empty()) {
      EXPECT_EQ(manifest.error().text, c.error);
    }
    return;
  }
  ASSERT_TRUE(manifest) << manifest.error().text;
  EXPECT_EQ(semver::to_string(manifest->version), c.version);
  auto chosen = choose_download(*manifest, keys);
  // An accepted manifest with no address expected must fail the choice, here always with
  // fallback_error.
  if (c.address.empty()) {
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().text, c.error);
  } else {
    ASSERT_TRUE(chosen) << chosen.error().text;
    EXPECT_EQ(chosen->url.href(), c.address);
  }
}

// The message lists the keys in the order they were tried.
const std::string fallback_error =
    "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
    "`platforms` object";

// One or two leading lower-case v letters are stripped, but V is not. name stands in for version,
// but both together are refused. A duplicated key keeps its last value, null counts as absent,
// platforms beat the top-level pair, and the array form needs exactly six elements.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Manifests,
    testing::Values(
        ManifestCase{"top-level pair", R"({"version":"1.2.0","url":"https://h/a.exe","signature":"s"})", "1.2.0",
                     "https://h/a.exe", ""},
        ManifestCase{"leading v", R"({"version":"v1.2.0","url":"https://h/a","signature":"s"})", "1.2.0", "https://h/a",
                     ""},
        ManifestCase{"leading vv", R"({"version":"vv1.2.0","url":"https://h/a","signature":"s"})", "1.2.0",
                     "https://h/a", ""},
        ManifestCase{"upper-case V", R"({"version":"V1.2.0","url":"https://h/a","signature":"s"})", "", "", ""},
        ManifestCase{"partial version", R"({"version":"1.2","url":"https://h/a","signature":"s"})", "", "", ""},
        ManifestCase{"version with blank", R"({"version":" 1.2.0","url":"https://h/a","signature":"s"})", "", "", ""},
        ManifestCase{"name instead of version", R"({"name":"1.3.0","url":"https://h/a","signature":"s"})", "1.3.0",
                     "https://h/a", ""},
        ManifestCase{"version and name", R"({"version":"1.3.0","name":"1.3.0","url":"https://h/a","signature":"s"})",
                     "", "", ""},
        ManifestCase{"version repeated in the text: last wins",
                     R"({"version":"9.9.9","version":"1.4.0","url":"https://h/a","signature":"s"})", "1.4.0",
                     "https://h/a", ""},
        ManifestCase{"version not a string", R"({"version":120,"url":"https://h/a","signature":"s"})", "", "", ""},
        ManifestCase{"no version", R"({"url":"https://h/a","signature":"s"})", "", "", "missing field `version`"},
        ManifestCase{"no url, no signature", R"({"version":"1.2.0"})", "", "",
                     "the `url` field was not set on the updater response"},
        ManifestCase{"null url", R"({"version":"1.2.0","url":null,"signature":"s"})", "", "",
                     "the `url` field was not set on the updater response"},
        ManifestCase{"no signature", R"({"version":"1.2.0","url":"https://h/a"})", "", "",
                     "the `signature` field was not set on the updater response"},
        ManifestCase{"relative url", R"({"version":"1.2.0","url":"/a.exe","signature":"s"})", "", "", ""},
        ManifestCase{"notes of wrong type", R"({"version":"1.2.0","notes":5,"url":"https://h/a","signature":"s"})", "",
                     "", ""},
        ManifestCase{
            "nulls count as absent",
            R"({"version":"1.2.0","notes":null,"pub_date":null,"platforms":null,"url":"https://h/a","signature":"s"})",
            "1.2.0", "https://h/a", ""},
        ManifestCase{"unknown keys ignored",
                     R"({"version":"1.2.0","url":"https://h/a","signature":"s","extra":[1,2],"Version":"x"})", "1.2.0",
                     "https://h/a", ""},
        ManifestCase{"nsis key chosen first",
                     R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"https://h/plain","signature":"s"},
                         "windows-x86_64-nsis":{"url":"https://h/nsis","signature":"s"}}})",
                     "1.2.0", "https://h/nsis", ""},
        ManifestCase{"fallback key",
                     R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"https://h/plain","signature":"s"}}})",
                     "1.2.0", "https://h/plain", ""},
        ManifestCase{"keys compare with case",
                     R"({"version":"1.2.0","platforms":{"Windows-x86_64":{"url":"https://h/x","signature":"s"}}})",
                     "1.2.0", "", fallback_error},
        ManifestCase{"platforms win over the top-level pair",
                     R"({"version":"1.2.0","url":"https://h/top","signature":"t",
                         "platforms":{"windows-x86_64":{"url":"https://h/entry","signature":"s"}}})",
                     "1.2.0", "https://h/entry", ""},
        ManifestCase{"empty platforms object", R"({"version":"1.2.0","platforms":{}})", "1.2.0", "", fallback_error},
        ManifestCase{"platforms with an invalid top-level url",
                     R"({"version":"1.2.0","url":"not a url",
                         "platforms":{"windows-x86_64":{"url":"https://h/entry","signature":"s"}}})",
                     "", "", ""},
        ManifestCase{"entry without signature refuses the whole manifest",
                     R"({"version":"1.2.0","platforms":{"windows-x86_64-nsis":{"url":"https://h/a","signature":"s"},
                         "linux-x86_64":{"url":"https://h/b"}}})",
                     "", "", ""},
        ManifestCase{"entry with a relative url",
                     R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"a.exe","signature":"s"}}})", "", "",
                     ""},
        ManifestCase{"array of six", R"(["v1.5.0","notes","2024-05-01T10:00:00Z",null,"https://h/arr","sig"])", "1.5.0",
                     "https://h/arr", ""},
        ManifestCase{"array with platforms",
                     R"(["1.5.0",null,null,{"windows-x86_64":{"url":"https://h/p","signature":"s"}},null,null])",
                     "1.5.0", "https://h/p", ""},
        ManifestCase{"array of five", R"(["1.5.0",null,null,null,"https://h/arr"])", "", "", ""},
        ManifestCase{"array of seven", R"(["1.5.0",null,null,null,"https://h/arr","s",1])", "", "", ""},
        ManifestCase{"array with null version", R"([null,null,null,null,"https://h/arr","s"])", "", "",
                     "missing field `version`"},
        ManifestCase{"a string document", R"("1.2.0")", "", "", ""},
        ManifestCase{"bad pub_date and no url: the url message is later than the date's",
                     R"({"version":"1.2.0","pub_date":"yesterday"})", "", "", ""}));

TEST(ManifestPubDate, Values) {
  struct Case {
    std::string value;
    bool accepted;
  };
  // Date separators other than T, a lower-case z and twelve fraction digits pass. 23:59:60 passes
  // on 2016-12-31 but not a day earlier. February 30, a missing offset and hour 24 are refused.
  const std::vector<Case> cases = {
      {"2024-05-01T10:00:00Z", true},  {"2024-05-01 10:00:00+02:00", true}, {"2024-05-01x10:00:00.123456789123z", true},
      {"2016-12-31T23:59:60Z", true},  {"2024-02-30T10:00:00Z", false},     {"2024-05-01T10:00:00", false},
      {"2024-05-01T24:00:00Z", false}, {"2016-12-30T23:59:60Z", false},
  };
  for (const auto& c : cases) {
    nlohmann::json doc = {{"version", "1.2.0"}, {"url", "https://h/a"}, {"signature", "s"}, {"pub_date", c.value}};
    auto manifest = read_update_manifest(doc);
    EXPECT_EQ(manifest.has_value(), c.accepted) << c.value;
    // The prefix is checked only when the refusal was expected and happened.
    if (!c.accepted && !manifest) {
      EXPECT_TRUE(manifest.error().text.starts_with("invalid value for `pub_date`: ")) << manifest.error().text;
    }
    if (c.accepted && manifest) {
      EXPECT_TRUE(manifest->pub_date.has_value());
    }
  }
  nlohmann::json not_string = {{"version", "1.2.0"}, {"url", "https://h/a"}, {"signature", "s"}, {"pub_date", 5}};
  // A non-string pub_date is refused.
  EXPECT_FALSE(read_update_manifest(not_string));
}

TEST(ManifestJson, SyntaxErrorsAreDecodingErrors) {
  // Empty input, markup, a cut-off object, trailing text and a string holding a byte that cannot
  // start a UTF-8 sequence all fail.
  for (const std::string body : {"", "<html></html>", "{\"version\":", "{} trailing", "\"\xff\""}) {
    auto json = parse_manifest_json(body);
    ASSERT_FALSE(json) << body;
    EXPECT_TRUE(json.error().text.starts_with("error decoding response body")) << json.error().text;
  }
}

TEST(VersionOrder, Pairs) {
  struct Case {
    std::string remote;
    std::string current;
    bool newer;
  };
  // Build metadata takes part in the order. 1.1.2+build.7 is newer than 1.1.2, build.007 beats
  // build.7, +ab beats +a, and +1 loses to +a. A pre-release of the same version is older.
  const std::vector<Case> cases = {
      {"1.1.2", "1.1.2", false},
      {"1.1.2+build.7", "1.1.2", true},
      {"1.1.3-beta.1", "1.1.2", true},
      {"1.1.2-rc.1", "1.1.2", false},
      {"1.1.2+build.007", "1.1.2+build.7", true},
      {"1.1.2+build.7", "1.1.2+build.007", false},
      {"1.1.2+build.7", "1.1.2+build.7", false},
      {"1.1.1", "1.1.2", false},
      {"1.2.0", "1.1.99", true},
      {"2.0.0", "1.99.99", true},
      {"1.1.10", "1.1.9", true},
      {"1.1.2-alpha.10", "1.1.2-alpha.9", true},
      {"1.1.2-alpha.beta", "1.1.2-alpha.1", true},
      {"1.1.2-alpha.1", "1.1.2-alpha", true},
      {"1.1.2+b", "1.1.2+a", true},
      {"1.1.2+a.1", "1.1.2+a", true},
      {"1.1.2+1", "1.1.2+a", false},
      {"1.1.2+ab", "1.1.2+a", true},
  };
  for (const auto& c : cases) {
    // The remote side allows a leading v, while the current version uses plain semver parsing.
    auto remote = parse_manifest_version(c.remote);
    auto current = semver::parse(c.current);
    ASSERT_TRUE(remote && current) << c.remote << " / " << c.current;
    EXPECT_EQ(is_newer(*remote, *current), c.newer) << c.remote << " against " << c.current;
  }
}

TEST(PlatformKeys, ByInstallerKind) {
  // The kind-specific key comes first and the plain key second; Unknown yields only the plain key.
  EXPECT_EQ(platform_keys("windows", "x86_64", InstallerKind::Nsis),
            (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(platform_keys("windows", "x86_64", InstallerKind::Msi),
            (std::vector<std::string>{"windows-x86_64-msi", "windows-x86_64"}));
  EXPECT_EQ(platform_keys("windows", "x86_64", InstallerKind::Unknown), (std::vector<std::string>{"windows-x86_64"}));
  EXPECT_EQ(bundle_type(InstallerKind::AppImage), "appimage");
  EXPECT_EQ(bundle_type(InstallerKind::Unknown), "unknown");
  // This build is set up as an Nsis install.
  EXPECT_EQ(this_installer_kind, InstallerKind::Nsis);
}

TEST(EndpointVariables, Replacement) {
  struct Case {
    std::string endpoint;
    std::string version;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"https://velmor.ai/desktop/latest.json", "1.1.2", "https://velmor.ai/desktop/latest.json"},
      {"https://h/{{target}}/{{arch}}/{{bundle_type}}?v={{current_version}}", "1.2.0+x",
       "https://h/windows/x86_64/nsis?v=1.2.0%2Bx"},
      {"https://h/%7B%7Btarget%7D%7D/u?cv={{current_version}}&t={{target}}", "1.1.2",
       "https://h/windows/u?cv=1.1.2&t=windows"},
      {"https://h/{{current_version}}/{{current_version}}", "2.0.0-beta.1+b.5",
       "https://h/2.0.0-beta.1%2Bb.5/2.0.0-beta.1%2Bb.5"},
  };
  for (const auto& c : cases) {
    auto endpoint = url::parse(c.endpoint);
    auto version = semver::parse(c.version);
    ASSERT_TRUE(endpoint && version) << c.endpoint;
    const std::string replaced = substitute_endpoint_variables(endpoint->href(), encode_version_for_url(*version),
                                                               "windows", "x86_64", "nsis");
    // Reparsing normalises the text before it is compared.
    auto reparsed = url::parse(replaced);
    ASSERT_TRUE(reparsed) << replaced;
    EXPECT_EQ(reparsed->href(), c.expected) << c.endpoint;
  }
}

TEST(EndpointVariables, ReplacedInOrderOverPreviousResults) {
  // Each replacement works on the text the previous ones produced.
  EXPECT_EQ(substitute_endpoint_variables("a/%7B%7Btarget%7D%7D", "1", "{{arch}}", "x86_64", "nsis"), "a/x86_64");
  // arch comes later, so a target placeholder it inserts is left as is.
  EXPECT_EQ(substitute_endpoint_variables("{{arch}}{{target}}", "1", "t", "%7B%7Btarget%7D%7D", "n"),
            "%7B%7Btarget%7D%7Dt");
}

TEST(EndpointVariables, VersionEncoding) {
  semver::Version v = *semver::parse("1.2.3-rc.1+meta.2");
  // Only + is encoded; - and dots stay.
  EXPECT_EQ(encode_version_for_url(v), "1.2.3-rc.1%2Bmeta.2");
}

}  // namespace
}  // namespace velmor::updater
