/*
 * Drives check_page_call and page_call_grants against the shipped access-control table and against
 * edited copies of it. It pins how a command key, the caller's webview and window labels, and the
 * page URL together decide a call. Origin and label tests run table-driven cases through gtest
 * parameters. is_local_content is checked on its own, because local pages pass only through a
 * separate local rule. Tests that edit a table first rebuild it from shipped_policy_literals, so
 * the shared shipped() table is never changed.
 */
#include "context/permissions/check_page_call.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmor/build_settings.hpp"
#include "tests/context/permissions/shipped.hpp"

namespace velmor::permissions {
namespace {

using fixture::shipped;

// Built from the build setting, so every origin case follows whatever product host this build
// names rather than a fixed name.
const std::string host(build::product_host);

// Parses a test address. A parse failure is recorded as a non-fatal failure naming the address and
// the parser's message, and a default Url is returned so the remaining checks still run.
url::Url page(const std::string& address) {
  Result<url::Url> u = url::parse(address);
  EXPECT_TRUE(u.has_value()) << address << ": " << (u ? "" : u.error().text);
  return u ? *u : url::Url{};
}

// One row of the origin table: the page address, and whether all three keys below are expected to
// be granted from it.
struct OriginCase {
  std::string address;
  bool granted;
};

// Lets gtest print a failing parameter as its address instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const OriginCase& c) { return os << c.address; }

class PageOrigin : public ::testing::TestWithParam<OriginCase> {};

// Every granted key is decided alike, so each origin is tried on a component
// command and on the application's own command.
TEST_P(PageOrigin, DecidesEveryGrantedKeyAlike) {
  const OriginCase& c = GetParam();
  const url::Url u = page(c.address);
  // Two component commands and the application's own save_download, which has no plugin: prefix;
  // all three must agree with the row.
  for (const char* key : {"plugin:window|title", "save_download", "plugin:opener|open_url"}) {
    const Result<void> r = check_page_call(shipped(), key, "main", "main", u);
    EXPECT_EQ(r.has_value(), c.granted) << key;
    if (!r) {
      // A refusal must name the key exactly as it was passed.
      EXPECT_EQ(r.error().text, std::string("Command ") + key + " not allowed by ACL");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageOrigin,
    ::testing::Values(
        OriginCase{"https://" + host, true}, OriginCase{"https://" + host + "/", true},
        OriginCase{"https://" + host + ":443/", true}, OriginCase{"https://" + host + ":8443/", false},
        OriginCase{"https://" + host + ":80/", false}, OriginCase{"http://" + host + "/", false},
        OriginCase{"http://" + host + ":443/", false}, OriginCase{"wss://" + host + "/", false},
        OriginCase{"ftp://" + host + "/", false}, OriginCase{"HTTPS://" + host + "/", true},
        OriginCase{"https://" + std::string("VELMOR.AI") + "/", host == "velmor.ai"},
        // Subdomains, one label and several.
        OriginCase{"https://app." + host + "/", true}, OriginCase{"https://a.b." + host + "/", true},
        OriginCase{"https://app." + host + ":8443/", false}, OriginCase{"http://app." + host + "/", false},
        // Suffix tricks.
        OriginCase{"https://x" + host + "/", false}, OriginCase{"https://" + host + ".evil.example/", false},
        OriginCase{"https://app." + host + ".evil.example/", false}, OriginCase{"https://evil.example/", false},
        OriginCase{"https://" + host + "x/", false}, OriginCase{"https://evil.example/" + host, false},
        OriginCase{"https://evil.example/?https://" + host, false}, OriginCase{"https://" + host + "./", false},
        // User info, path, query and fragment change nothing.
        OriginCase{"https://user:pass@" + host + "/", true}, OriginCase{"https://" + host + "@evil.example/", false},
        OriginCase{"https://user@app." + host + "/", true}, OriginCase{"https://" + host + "/a/b/c.html", true},
        OriginCase{"https://" + host + "/?q=1", true}, OriginCase{"https://" + host + "/#frag", true},
        OriginCase{"https://" + host + "/p?q#f", true}, OriginCase{"https://app." + host + "/deep/path?x#y", true},
        // Addresses of other kinds.
        OriginCase{"about:blank", false}, OriginCase{"data:text/html,hi", false}, OriginCase{"file:///" + host, false},
        OriginCase{"https://127.0.0.1/", false}, OriginCase{"http://localhost/", false},
        OriginCase{"http://other.localhost/", false},
        // The framework's own local content takes the local rule of every key.
        OriginCase{"http://velmor.localhost/", true}));

// One row of the label table: the calling webview's label, its window's label, and the expected
// outcome for a page on the bare host.
struct LabelCase {
  const char* webview;
  const char* window;
  bool granted;
};

std::ostream& operator<<(std::ostream& os, const LabelCase& c) {
  return os << "webview \"" << c.webview << "\" in window \"" << c.window << '"';
}

class CallerLabels : public ::testing::TestWithParam<LabelCase> {};

// With the shipped rules only the window label decides: any webview label, even an empty one,
// passes when the window is "main".
TEST_P(CallerLabels, OnlyWindowMainCounts) {
  const LabelCase& c = GetParam();
  const url::Url u = page("https://" + host + "/");
  // Checked for a component command and for an application command, so both kinds of key keep the
  // same label rule.
  EXPECT_EQ(check_page_call(shipped(), "plugin:event|listen", c.webview, c.window, u).has_value(), c.granted);
  EXPECT_EQ(check_page_call(shipped(), "save_download", c.webview, c.window, u).has_value(), c.granted);
}

// Window labels match exactly. A different case ("Main"), a leading space, a longer name
// ("main2"), a shorter name ("mai") and an empty label all fail. A "*" sent as a label is plain
// text, not a wildcard.
INSTANTIATE_TEST_SUITE_P(Table, CallerLabels,
                         ::testing::Values(LabelCase{"main", "main", true}, LabelCase{"other", "main", true},
                                           LabelCase{"", "main", true}, LabelCase{"main", "other", false},
                                           LabelCase{"main", "Main", false}, LabelCase{"main", "MAIN", false},
                                           LabelCase{"main", "main2", false}, LabelCase{"main", "mainwindow", false},
                                           LabelCase{"main", "mai", false}, LabelCase{"main", " main", false},
                                           LabelCase{"main", "", false}, LabelCase{"main", "*", false}));

// Keys are looked up by exact text. Each of these is refused, never normalised: a granted key in
// another case or with trailing space or newline, a missing or extra segment, or an ungranted
// command of a granted component.
TEST(PageCall, KeysWithoutAGrantAreRefusedWithTheKeyAsSent) {
  const url::Url u = page("https://" + host + "/");
  // The length-15 string keeps the embedded NUL and the trailing x. Built from a plain char
  // pointer, it would stop at the NUL and become the granted save_download.
  for (const std::string& key : std::vector<std::string>{
           "plugin:window|start_dragging", "plugin:window|set_title", "plugin:window|close", "plugin:opener|open_path",
           "plugin:updater|check", "plugin:updater|install", "plugin:window-state|filename",
           "plugin:window-state|restore_state", "Save_Download", "save_download ", "SAVE_DOWNLOAD", "",
           "plugin:", "plugin:window|", "plugin:WINDOW|title", "plugin:window|title\n",
           std::string("save_download\0x", 15), "no such command {}", "plugin:window|title|x"}) {
    const Result<void> r = check_page_call(shipped(), key, "main", "main", u);
    ASSERT_FALSE(r.has_value()) << key;
    // The expected text is built from the std::string key, so it carries the same embedded NUL or
    // newline that the refusal must echo.
    EXPECT_EQ(r.error().text, "Command " + key + " not allowed by ACL");
  }
}

// Walks every key in the shipped allow map, so a newly granted key is covered without editing this
// test. Each key must pass from the bare host and from a one-label subdomain.
TEST(PageCall, EveryGrantedKeyPassesFromTheProductOrigin) {
  const url::Url exact = page("https://" + host + "/");
  const url::Url sub = page("https://www." + host + "/");
  for (const auto& [key, rules] : shipped().allowed_commands) {
    EXPECT_TRUE(check_page_call(shipped(), key, "main", "main", exact).has_value()) << key;
    EXPECT_TRUE(check_page_call(shipped(), key, "main", "main", sub).has_value()) << key;
  }
}

// With no registered schemes, only the framework's own localhost name counts as local: on http or
// https, with any port, in any letter case. A subdomain of it, a trailing dot, another scheme, or
// a custom scheme with localhost as its host does not count.
TEST(LocalContent, OriginOfTheFrameworksOwnPages) {
  struct Case {
    const char* address;
    bool local;
  } const cases[] = {
      // The framework's own host, on either scheme and any port.
      {"http://velmor.localhost/", true},
      {"https://velmor.localhost/index.html?x#y", true},
      {"http://velmor.localhost:8080/", true},
      {"https://velmor.localhost:1", true},
      {"HTTPS://VELMOR.LOCALHOST/", true},
      // Registered schemes' hosts: none is registered.
      {"http://myapp.localhost/", false},
      // Near misses.
      {"http://localhost/", false},
      {"https://localhost/", false},
      {"http://127.0.0.1/", false},
      {"http://a.velmor.localhost/", false},
      {"http://velmor.localhost.evil/", false},
      {"http://velmor.localhost./", false},
      {"http://xvelmor.localhost/", false},
      {"ws://velmor.localhost/", false},
      {"file://velmor.localhost/x", false},
      {"velmor://localhost/", false},
      {"velmor://velmor.localhost/", false},
      {"velmor-ipc://localhost/", false},
      {"https://velmor.ai/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_local_content(page(c.address)), c.local) << c.address;
}

// Each registered name also makes "<name>.localhost" local, compared without regard to case
// ("Assets" admits assets.localhost), while the framework's own host stays local. A bare name, a
// deeper subdomain, an empty label or the name used as a scheme is not local.
TEST(LocalContent, RegisteredSchemesNameTheirOwnHosts) {
  const std::string_view registered[] = {"myapp", "Assets"};
  struct Case {
    const char* address;
    bool local;
  } const cases[] = {
      {"http://myapp.localhost/", true},    {"https://myapp.localhost:9000/x", true},
      {"http://assets.localhost/", true},   {"http://velmor.localhost/", true},
      {"http://other.localhost/", false},   {"http://myapp.localhost.example/", false},
      {"http://a.myapp.localhost/", false}, {"http://myapp/", false},
      {"myapp://localhost/", false},        {"http://.localhost/", false},
      {"http://localhost/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_local_content(page(c.address), registered), c.local) << c.address;
}

TEST(LocalContent, PassesOnlyThroughTheLocalRule) {
  const url::Url local = page("https://velmor.localhost/index.html");
  EXPECT_TRUE(check_page_call(shipped(), "save_download", "main", "main", local).has_value());
  // Webview label "any" passes because the rule tests only the window label.
  EXPECT_TRUE(check_page_call(shipped(), "plugin:path|join", "any", "main", local).has_value());
  // Window "other" is refused by the local rule as well.
  EXPECT_FALSE(check_page_call(shipped(), "plugin:path|join", "main", "other", local).has_value());
  EXPECT_FALSE(check_page_call(shipped(), "plugin:updater|check", "main", "main", local).has_value());

  // Without the local rule a local page is refused: remote rules never take it.
  AccessControl acl = build_access_control(shipped_policy_literals(), std::source_location::current());
  // Drops the first rule of every key, which this test takes to be the local one. Each shipped
  // list must be non-empty for erase(begin()) to be valid.
  for (auto& [key, rules] : acl.allowed_commands) rules.erase(rules.begin());
  EXPECT_FALSE(check_page_call(acl, "save_download", "main", "main", local).has_value());
  // The remote exact-host rule still grants the same key, so the refusal above comes from losing
  // the local rule alone.
  EXPECT_TRUE(check_page_call(acl, "save_download", "main", "main", page("https://" + host + "/")).has_value());
}

TEST(LocalContent, RemotePageNeverPassesThroughTheLocalRule) {
  AccessControl acl = build_access_control(shipped_policy_literals(), std::source_location::current());
  // Keeps only the first rule of each key, the local one. The remote page below then has no rule
  // to fit, while the local page still does.
  for (auto& [key, rules] : acl.allowed_commands) rules.resize(1);
  EXPECT_FALSE(check_page_call(acl, "save_download", "main", "main", page("https://" + host + "/")).has_value());
  EXPECT_TRUE(check_page_call(acl, "save_download", "main", "main", page("http://velmor.localhost/")).has_value());
}

// With an empty allow map, a local page is refused while an application manifest is present. Once
// it is absent, an application command from local content passes without any label check. A
// component command or a remote page still does not.
TEST(LocalContent, AppCommandsUntestedOnlyWithoutAnAppManifest) {
  AccessControl acl = build_access_control(shipped_policy_literals(), std::source_location::current());
  acl.allowed_commands.clear();
  const url::Url local = page("http://velmor.localhost/");
  EXPECT_FALSE(check_page_call(acl, "save_download", "main", "main", local).has_value());
  acl.app_manifest_present = false;
  // Window "other" fits no shipped rule, so this pass shows the untested path skips label
  // matching.
  EXPECT_TRUE(check_page_call(acl, "save_download", "main", "other", local).has_value());
  EXPECT_FALSE(check_page_call(acl, "plugin:path|join", "main", "main", local).has_value());
  EXPECT_FALSE(check_page_call(acl, "save_download", "main", "main", page("https://" + host + "/")).has_value());
}

// A fitting deny rule refuses the call even though a shipped allow rule also fits. A deny rule
// that does not fit the page leaves the allow decision alone.
TEST(PageCall, DenyMapIsConsultedFirst) {
  AccessControl acl = build_access_control(shipped_policy_literals(), std::source_location::current());
  std::vector<OriginRule> deny;
  deny.push_back(OriginRule{OriginKind::remote,
                            *urlpattern::UrlPattern::compile("https://*." + host),
                            {*glob::Glob::compile_label("main")},
                            {},
                            std::nullopt});
  // insert_or_assign replaces any deny list the table already held for this key.
  acl.denied_commands.insert_or_assign("save_download", std::move(deny));
  EXPECT_FALSE(check_page_call(acl, "save_download", "main", "main", page("https://app." + host + "/")).has_value());
  EXPECT_TRUE(check_page_call(acl, "save_download", "main", "main", page("https://" + host + "/")).has_value());
  // Deny lists are per key, so another key from the same subdomain is unaffected.
  EXPECT_TRUE(check_page_call(acl, "plugin:path|join", "main", "main", page("https://app." + host + "/")).has_value());
}

TEST(PageCall, WebviewPatternsAlsoAdmit) {
  AccessControl acl = build_access_control(shipped_policy_literals(), std::source_location::current());
  for (auto& [key, rules] : acl.allowed_commands) {
    // Turns rule 1 of every key, the exact-host remote rule, into one that admits by webview label
    // only. Each list must hold at least two rules for rules[1] to be valid.
    rules[1].window_patterns.clear();
    rules[1].webview_patterns.push_back(*glob::Glob::compile_label("view-?"));
  }
  const url::Url u = page("https://" + host + "/");
  EXPECT_TRUE(check_page_call(acl, "save_download", "view-1", "other", u).has_value());
  // "?" matches exactly one character, so "view-10" does not fit.
  EXPECT_FALSE(check_page_call(acl, "save_download", "view-10", "other", u).has_value());
  // main/main now fails: the edited rule no longer names window main, and no other rule fits the
  // bare host.
  EXPECT_FALSE(check_page_call(acl, "save_download", "main", "main", u).has_value());
}

// The grants that reach the command: every fitting rule, in table order, each
// sharing its compiled URL pattern with the table.
std::vector<std::string> grant_texts(const Result<std::vector<OriginRule>>& grants) {
  std::vector<std::string> texts;
  // Turns a grant result into comparable text: the refusal message, or each rule's URL pattern
  // text, with "local" for a rule that has no URL pattern.
  if (!grants) return {"refused: " + grants.error().text};
  for (const OriginRule& rule : *grants) texts.push_back(rule.url_pattern ? rule.url_pattern->text() : "local");
  return texts;
}

TEST(PageCallGrants, ShippedTableGivesOneRulePerOrigin) {
  const struct {
    std::string address;
    std::vector<std::string> texts;
  } cases[] = {
      {"https://" + host + "/", {"https://" + host}},
      {"https://app." + host + "/x", {"https://*." + host}},
      {"https://velmor.localhost/", {"local"}},
      {"https://evil.example/", {"refused: Command save_download not allowed by ACL"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grant_texts(page_call_grants(shipped(), "save_download", "main", "main", page(c.address))), c.texts)
        << c.address;
  }
}

// The framework passes the calling frame's origin, serialised by its engine
// and parsed as a URL: no path, a port only where it is not the default.
TEST(PageCallGrants, SerialisedOriginsPickTheirRule) {
  // Origins without a path or trailing slash pick the same rules as full page URLs. The custom
  // scheme with host localhost, a non-default port, plain http and foreign hosts are refused.
  const struct {
    std::string origin;
    std::vector<std::string> texts;
  } cases[] = {
      {"https://" + host, {"https://" + host}},
      {"https://www." + host, {"https://*." + host}},
      {"https://b.a." + host, {"https://*." + host}},
      {"http://velmor.localhost", {"local"}},
      {"https://velmor.localhost:8080", {"local"}},
      {"velmor://localhost", {"refused: Command plugin:app|name not allowed by ACL"}},
      {"https://" + host + ":8443", {"refused: Command plugin:app|name not allowed by ACL"}},
      {"http://" + host, {"refused: Command plugin:app|name not allowed by ACL"}},
      {"https://other.test", {"refused: Command plugin:app|name not allowed by ACL"}},
      {"velmor://other", {"refused: Command plugin:app|name not allowed by ACL"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grant_texts(page_call_grants(shipped(), "plugin:app|name", "main", "main", page(c.origin))), c.texts)
        << c.origin;
  }
}

TEST(PageCallGrants, EveryFittingRuleInTableOrder) {
  PolicyLiterals literals = shipped_policy_literals();
  literals.rules_for_key["plugin:path|join"] = {
      {OriginKind::remote, "https://*." + host, {"main"}},
      {OriginKind::local, "", {"main"}},
      {OriginKind::remote, "https://a." + host, {"other", "m*"}},
      {OriginKind::remote, "https://b." + host, {"main"}},
      {OriginKind::remote, "https://*", {"other"}},
      {OriginKind::remote, "https://a." + host, {"main"}},
  };
  const AccessControl acl = build_access_control(literals, std::source_location::current());
  const auto grants = page_call_grants(acl, "plugin:path|join", "main", "main", page("https://a." + host + "/"));
  EXPECT_EQ(grant_texts(grants),
            (std::vector<std::string>{"https://*." + host, "https://a." + host, "https://a." + host}));
  ASSERT_TRUE(grants.has_value());
  const std::vector<OriginRule>& table = acl.allowed_commands.at("plugin:path|join");
  ASSERT_EQ(grants->size(), 3u);
  EXPECT_EQ((*grants)[0].url_pattern, table[0].url_pattern);
  EXPECT_EQ((*grants)[1].url_pattern, table[2].url_pattern);
  EXPECT_EQ((*grants)[2].url_pattern, table[5].url_pattern);
  // The grant keeps both window patterns of rule 2, not only the one that matched.
  EXPECT_EQ((*grants)[1].window_patterns.size(), 2u);
  // The yes/no form agrees.
  EXPECT_TRUE(check_page_call(acl, "plugin:path|join", "main", "main", page("https://a." + host + "/")).has_value());
}

// A refused key, a refused window label and a fitting deny rule all yield the same error. An
// untested local call without an application manifest instead succeeds with an empty grant list.
TEST(PageCallGrants, RefusalsAndTheUntestedCase) {
  AccessControl acl = build_access_control(shipped_policy_literals(), std::source_location::current());
  const url::Url remote = page("https://" + host + "/");
  EXPECT_EQ(grant_texts(page_call_grants(acl, "plugin:window|close", "main", "main", remote)),
            std::vector<std::string>{"refused: Command plugin:window|close not allowed by ACL"});
  EXPECT_EQ(grant_texts(page_call_grants(acl, "save_download", "main", "other", remote)),
            std::vector<std::string>{"refused: Command save_download not allowed by ACL"});
  std::vector<OriginRule> deny;
  deny.push_back(OriginRule{OriginKind::remote,
                            *urlpattern::UrlPattern::compile("https://" + host),
                            {*glob::Glob::compile_label("main")},
                            {},
                            std::nullopt});
  acl.denied_commands.insert_or_assign("save_download", std::move(deny));
  EXPECT_EQ(grant_texts(page_call_grants(acl, "save_download", "main", "main", remote)),
            std::vector<std::string>{"refused: Command save_download not allowed by ACL"});
  acl.app_manifest_present = false;
  const auto untested = page_call_grants(acl, "save_download", "main", "other", page("http://velmor.localhost/"));
  ASSERT_TRUE(untested.has_value());
  // Empty, not an error: the call is allowed, but there is no rule to report.
  EXPECT_TRUE(untested->empty());
}

}  // namespace
}  // namespace velmor::permissions
