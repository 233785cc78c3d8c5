#include "context/permissions/check_open_url.hpp"

#include <gtest/gtest.h>

#include <string>
#include "tests/context/permissions/shipped.hpp"

namespace velmor::permissions {
namespace {

using fixture::shipped;

struct AddressCase {
  std::string address;
  bool allowed;
};

// Quotes the address so that failure output shows leading whitespace and empty strings.
std::ostream& operator<<(std::ostream& os, const AddressCase& c) { return os << '"' << c.address << '"'; }

class OpenUrl : public ::testing::TestWithParam<AddressCase> {};

TEST_P(OpenUrl, WholeTextAgainstTheFourPrefixes) {
  const AddressCase& c = GetParam();
  const Result<void> r = check_open_url(shipped(), c.address, std::nullopt);
  EXPECT_EQ(r.has_value(), c.allowed);
  if (!r) {
    EXPECT_EQ(r.error().text, "Not allowed to open url " + c.address);
  }
  // Naming a program refuses every address: no stored rule accepts one.
  const Result<void> with = check_open_url(shipped(), c.address, "firefox");
  ASSERT_FALSE(with.has_value());
  EXPECT_EQ(with.error().text, "Not allowed to open url " + c.address + " with firefox");
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenUrl,
    ::testing::Values(AddressCase{"mailto:", true}, AddressCase{"tel:", true}, AddressCase{"http://", true},
                      AddressCase{"https://", true}, AddressCase{"mailto:someone@example.com", true},
                      AddressCase{"tel:+49 30 1234", true}, AddressCase{"https://example.com/a?b#c", true},
                      AddressCase{"http://example.com", true}, AddressCase{"https://a b c\n", true},
                      AddressCase{"https://../../etc/passwd", true}, AddressCase{"HTTPS://example.com", false},
                      AddressCase{"Mailto:x", false}, AddressCase{"TEL:1", false}, AddressCase{" https://x", false},
                      AddressCase{"\thttp://x", false}, AddressCase{"ftp://example.com", false},
                      AddressCase{"file:///etc/passwd", false}, AddressCase{"data:text/html,x", false},
                      AddressCase{"javascript:alert(1)", false}, AddressCase{"https:", false},
                      AddressCase{"https:/", false}, AddressCase{"http:/x", false}, AddressCase{"mailto", false},
                      AddressCase{"", false}, AddressCase{"xhttps://x", false}, AddressCase{"/usr/bin/x", false}));

TEST(OpenUrl, EmptyProgramStillNamesOne) {
  // An empty view is still a program value rather than nullopt, so the address is refused, and the
  // message ends in " with " followed by nothing.
  const Result<void> r = check_open_url(shipped(), "https://example.com", std::string_view{});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "Not allowed to open url https://example.com with ");
}

// The first check turns the JSON scope into a typed form and adds one cache entry. Clearing the
// allow values afterwards changes neither the result nor the cache size, because the cached form
// is what gets used.
TEST(OpenUrl, ScopeIsReadOnceIntoTheCache) {
  AccessControl acl = build_access_control(shipped_policy_literals(), std::source_location::current());
  EXPECT_TRUE(acl.component_scope_cache.empty());
  EXPECT_TRUE(check_open_url(acl, "https://x", std::nullopt).has_value());
  EXPECT_EQ(acl.component_scope_cache.size(), 1u);
  // The typed form is kept: a later change of the JSON values is not seen.
  acl.component_scopes.at("opener").allow->clear();
  EXPECT_TRUE(check_open_url(acl, "https://x", std::nullopt).has_value());
  EXPECT_EQ(acl.component_scope_cache.size(), 1u);
}

TEST(OpenUrl, DenyValuesWin) {
  AccessControl acl = build_access_control(shipped_policy_literals(), std::source_location::current());
  // The added deny value covers only evil.example, so another host is still admitted by the
  // shipped allow list.
  acl.component_scopes.at("opener").deny->push_back({{"url", "https://evil.example/*"}});
  EXPECT_FALSE(check_open_url(acl, "https://evil.example/x", std::nullopt).has_value());
  EXPECT_TRUE(check_open_url(acl, "https://good.example/x", std::nullopt).has_value());
}

TEST(OpenUrl, UnreadableValues) {
  struct Case {
    nlohmann::json allow;
    nlohmann::json deny;
    bool allowed;
  } const cases[] = {
      // Allow values that are not address rules allow nothing.
      {nlohmann::json::array({"https://*"}), nlohmann::json::array(), false},
      {nlohmann::json::array({{{"url", 5}}}), nlohmann::json::array(), false},
      {nlohmann::json::array({{{"path", "https://*"}}, {{"url", "https://*"}}}), nlohmann::json::array(), true},
      // A deny value that cannot be read refuses every address.
      {nlohmann::json::array({{{"url", "https://*"}}}), nlohmann::json::array({nullptr}), false},
  };
  // Each case replaces both lists. Allow entries without a string url field are skipped, as the
  // first three cases show, while a null deny entry makes every check fail.
  for (const Case& c : cases) {
    AccessControl acl = build_access_control(shipped_policy_literals(), std::source_location::current());
    ScopeRules& scope = acl.component_scopes.at("opener");
    scope.allow = c.allow.get<std::vector<nlohmann::json>>();
    scope.deny = c.deny.get<std::vector<nlohmann::json>>();
    EXPECT_EQ(check_open_url(acl, "https://x", std::nullopt).has_value(), c.allowed) << c.allow << c.deny;
  }
}

TEST(OpenUrl, NoOpenerScopeRefusesEverything) {
  AccessControl acl = build_access_control(shipped_policy_literals(), std::source_location::current());
  acl.component_scopes.clear();
  EXPECT_FALSE(check_open_url(acl, "https://x", std::nullopt).has_value());
}

}  // namespace
}  // namespace velmor::permissions
