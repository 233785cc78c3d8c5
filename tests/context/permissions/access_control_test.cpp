/*
 * Checks the access-control data built from the shipped policy literals. The allowed-command map
 * must hold exactly 95 keys in byte order, each with the same three origin rules bound to the main
 * window. Those keys must also be what granted_command_keys derives from the manifests and the
 * granted permissions. Further tests check the remaining AccessControl fields, that two builds are
 * equal in content but share no compiled patterns, that a move carries the cache along, and that
 * load_later_wins keeps the last value for a repeated key. Read-only tests use the shipped()
 * fixture; tests that compare or move build their own instance.
 */
#include "context/permissions/access_control.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "context/permissions/manifests.hpp"
#include "velmor/build_settings.hpp"
#include "tests/context/permissions/shipped.hpp"

namespace velmor::permissions {
namespace {

using ::testing::ElementsAreArray;

using fixture::shipped;

// The granted commands by component, each list in key order.
std::vector<std::string> expected_keys() {
  // Components and the commands within each are listed in byte order, so plain concatenation
  // matches the map's iteration order. This holds only because no component name is a prefix of
  // another: '|' sorts after lowercase letters, so "plugin:win|x" would come after
  // "plugin:window|y".
  const std::vector<std::pair<std::string, std::vector<std::string>>> by_component{
      {"app",
       {"bundle_type", "framework_version", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                  "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                  "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                  "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                  "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                  "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                  "scale_factor",       "scene_identifier",   "theme",           "title"}},
  };
  // Keys take the form plugin:<component>|<command>, such as plugin:app|version. save_download has
  // no prefix and, since 's' sorts after 'p', it comes after every plugin key.
  std::vector<std::string> keys;
  for (const auto& [component, commands] : by_component) {
    for (const std::string& c : commands) keys.push_back("plugin:" + component + "|" + c);
  }
  keys.push_back("save_download");
  return keys;
}

// Collects the keys in the policy's iteration order, so comparing the result against expected_keys
// checks order as well as membership.
std::vector<std::string> policy_keys(const AccessPolicy& p) {
  std::vector<std::string> keys;
  for (const auto& [k, rules] : p) keys.push_back(k);
  return keys;
}

// 94 plugin commands across ten components, plus save_download.
TEST(AccessPolicy, NinetyFiveKeysInByteOrder) {
  const std::vector<std::string> keys = policy_keys(shipped().allowed_commands);
  ASSERT_EQ(keys.size(), 95u);
  EXPECT_EQ(keys.front(), "plugin:app|bundle_type");
  EXPECT_EQ(keys.back(), "save_download");
  EXPECT_THAT(keys, ElementsAreArray(expected_keys()));
}

struct KeyOrderCase {
  const char* first;
  const char* second;
};

// Each case names two keys that must be neighbours in the map. std::next(a) == b shows that
// nothing sorts between them.
class PolicyKeyOrder : public ::testing::TestWithParam<KeyOrderCase> {};

TEST_P(PolicyKeyOrder, ShorterFirstOnCommonPrefix) {
  const AccessPolicy& p = shipped().allowed_commands;
  const auto a = p.find(GetParam().first), b = p.find(GetParam().second);
  ASSERT_NE(a, p.end());
  ASSERT_NE(b, p.end());
  EXPECT_EQ(std::next(a), b);
}

// The cases cover a key sorting directly before a longer key it prefixes, the boundaries between
// components, and the last plugin key before save_download.
INSTANTIATE_TEST_SUITE_P(Table, PolicyKeyOrder,
                         ::testing::Values(KeyOrderCase{"plugin:path|resolve", "plugin:path|resolve_directory"},
                                           KeyOrderCase{"plugin:event|emit", "plugin:event|emit_to"},
                                           KeyOrderCase{"plugin:menu|remove", "plugin:menu|remove_at"},
                                           KeyOrderCase{"plugin:webview|webview_size", "plugin:window|activity_name"},
                                           KeyOrderCase{"plugin:window|title", "save_download"},
                                           KeyOrderCase{"plugin:opener|reveal_item_in_dir", "plugin:path|basename"}));

// Every key holds three rules in a fixed order: a local rule without a URL pattern, then remote
// rules for the product host and for any subdomain of it.
TEST(AccessPolicy, EveryKeyHasTheThreeRules) {
  const std::string host(build::product_host);
  std::size_t globs = 0, url_patterns = 0;
  // Addresses of the compiled URL patterns. A set size equal to the pattern count proves that no
  // two rules point at the same object.
  std::set<const void*> distinct_patterns;
  for (const auto& [key, rules] : shipped().allowed_commands) {
    SCOPED_TRACE(key);
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0].origin, OriginKind::local);
    EXPECT_EQ(rules[0].url_pattern, nullptr);
    EXPECT_EQ(rules[1].origin, OriginKind::remote);
    ASSERT_NE(rules[1].url_pattern, nullptr);
    EXPECT_EQ(rules[1].url_pattern->text(), "https://" + host);
    EXPECT_EQ(rules[2].origin, OriginKind::remote);
    ASSERT_NE(rules[2].url_pattern, nullptr);
    EXPECT_EQ(rules[2].url_pattern->text(), "https://*." + host);
    for (const OriginRule& r : rules) {
      ASSERT_EQ(r.window_patterns.size(), 1u);
      EXPECT_EQ(r.window_patterns[0].text(), "main");
      EXPECT_TRUE(r.webview_patterns.empty());
      EXPECT_FALSE(r.scope_id.has_value());
      globs += r.window_patterns.size();
      if (r.url_pattern) {
        ++url_patterns;
        distinct_patterns.insert(r.url_pattern.get());
      }
    }
  }
  // 95 keys × 3 rules × 1 window pattern = 285 globs, and 95 keys × 2 remote rules = 190 URL
  // patterns.
  EXPECT_EQ(globs, 285u);
  EXPECT_EQ(url_patterns, 190u);
  // Each rule owns its compiled pattern: none is shared between rules.
  EXPECT_EQ(distinct_patterns.size(), 190u);
}

// The shipped keys must equal, order included, what the manifests yield for the shipped grants.
// The opener's default grant alone yields its two commands, while its allow-default-urls grant
// yields no keys.
TEST(AccessPolicy, KeysAreWhatTheGrantedPermissionsAllow) {
  const ManifestMap manifests = build_manifests();
  EXPECT_EQ(granted_command_keys(manifests, granted_permissions()), expected_keys());
  // The opener's group adds two commands; its scope-only member adds none.
  EXPECT_THAT(granted_command_keys(manifests, std::vector<GrantedPermission>{{"opener", "default", true}}),
              ElementsAreArray({"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"}));
  EXPECT_TRUE(
      granted_command_keys(manifests, std::vector<GrantedPermission>{{"opener", "allow-default-urls", false}}).empty());
  // Granting a manifest's default group gives nothing of another component
  // whose entry has the same identifier.
  const auto menu = granted_command_keys(manifests, std::vector<GrantedPermission>{{"core:menu", "default", true}});
  // 22 is the length of the menu list in expected_keys. The prefix check shows that no key from
  // another component slips in.
  EXPECT_EQ(menu.size(), 22u);
  for (const std::string& k : menu) EXPECT_TRUE(k.starts_with("plugin:menu|")) << k;
}

// The absent keys sit close to present ones, for example window set_title beside tray set_title
// and window toggle_maximize beside internal_toggle_maximize. Key lookup must therefore be exact.
TEST(AccessPolicy, CommandsOutsideTheGroupsHaveNoKey) {
  const AccessPolicy& p = shipped().allowed_commands;
  for (const char* key : {"plugin:app|app_hide", "plugin:app|default_window_icon", "plugin:webview|print",
                          "plugin:window|toggle_maximize", "plugin:window|set_title", "plugin:window|set_icon",
                          "plugin:window|close", "plugin:window|start_dragging", "plugin:opener|open_path",
                          "plugin:updater|check", "plugin:updater|download_and_install", "plugin:window-state|filename",
                          "plugin:window-state|save_window_state", "plugin:opener|default_urls"}) {
    EXPECT_FALSE(p.contains(key)) << key;
  }
  for (const char* key :
       {"plugin:menu|is_enabled", "plugin:window|is_enabled", "plugin:menu|set_icon", "plugin:tray|set_icon",
        "plugin:tray|set_title", "plugin:resources|close", "plugin:window|internal_toggle_maximize",
        "plugin:webview|internal_toggle_devtools", "plugin:app|version"}) {
    EXPECT_TRUE(p.contains(key)) << key;
  }
}

TEST(AccessControlData, TheOtherFields) {
  const AccessControl& acl = shipped();
  EXPECT_EQ(acl.manifests.size(), 14u);
  EXPECT_TRUE(acl.denied_commands.empty());
  EXPECT_TRUE(acl.command_scopes.empty());
  EXPECT_TRUE(acl.command_scope_cache.empty());
  EXPECT_TRUE(acl.app_manifest_present);
  ASSERT_EQ(acl.component_scopes.size(), 1u);
  const ScopeRules& opener = acl.component_scopes.at("opener");
  ASSERT_TRUE(opener.allow.has_value());
  ASSERT_TRUE(opener.deny.has_value());
  EXPECT_TRUE(opener.deny->empty());
  // The same values as the manifest entry, held apart from it.
  const PermissionEntry& entry = acl.manifests.at("opener").permissions.at("allow-default-urls");
  EXPECT_EQ(*opener.allow, *entry.scope.allow);
  // Equal values at different addresses show that the component scope holds its own copy of the
  // entry's allow list. Changing it, as the open-url tests do, leaves the manifest entry
  // unchanged.
  EXPECT_NE(&*opener.allow, &*entry.scope.allow);
  // The two also differ in shape: the entry has no deny list at all, while the component scope has
  // an empty one.
  EXPECT_FALSE(entry.scope.deny.has_value());
}

TEST(AccessControlData, FreshCacheIsEmpty) {
  // A fresh build, rather than the shared fixture, shows the state the cache starts in.
  const AccessControl acl = build_access_control(shipped_policy_literals(), std::source_location::current());
  EXPECT_TRUE(acl.component_scope_cache.empty());
}

// Compiled patterns are held by pointer, so the builds are compared by pattern text, and the
// pointers themselves are required to differ.
TEST(AccessControlData, BuildingTwiceGivesEqualContents) {
  const AccessControl a = build_access_control(shipped_policy_literals(), std::source_location::current());
  const AccessControl b = build_access_control(shipped_policy_literals(), std::source_location::current());
  EXPECT_EQ(a.manifests, b.manifests);
  EXPECT_EQ(a.component_scopes, b.component_scopes);
  ASSERT_EQ(policy_keys(a.allowed_commands), policy_keys(b.allowed_commands));
  for (const auto& [key, rules] : a.allowed_commands) {
    const auto& other = b.allowed_commands.at(key);
    ASSERT_EQ(rules.size(), other.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
      EXPECT_EQ(rules[i].origin, other[i].origin);
      EXPECT_EQ(rules[i].window_patterns, other[i].window_patterns);
      EXPECT_EQ(rules[i].url_pattern == nullptr, other[i].url_pattern == nullptr);
      if (rules[i].url_pattern) {
        EXPECT_EQ(rules[i].url_pattern->text(), other[i].url_pattern->text());
        // Two builds share nothing.
        EXPECT_NE(rules[i].url_pattern, other[i].url_pattern);
      }
    }
  }
}

// Puts an int in the cache and then moves the object. The target keeps both the 95 keys and the
// cached value, so the move carries the cache instead of resetting it.
TEST(AccessControlData, MovesWhole) {
  AccessControl a = build_access_control(shipped_policy_literals(), std::source_location::current());
  a.component_scope_cache.set(42);
  const AccessControl b = std::move(a);
  EXPECT_EQ(b.allowed_commands.size(), 95u);
  ASSERT_NE(b.component_scope_cache.try_get<int>(), nullptr);
  EXPECT_EQ(*b.component_scope_cache.try_get<int>(), 42);
}

// load_later_wins builds a map from the pairs, overwriting on a repeated key. For example,
// (3,a),(1,b),(3,c) gives {1:b, 3:c}. Empty input gives an empty map, and the keys 0 and
// UINT64_MAX behave like any other.
TEST(ScopeCacheLoad, LaterOfEqualKeysWins) {
  struct Case {
    std::vector<std::pair<std::uint64_t, char>> pairs;
    std::map<std::uint64_t, char> expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{{5, 'a'}}, {{5, 'a'}}},
      {{{3, 'a'}, {1, 'b'}, {3, 'c'}}, {{1, 'b'}, {3, 'c'}}},
      {{{2, 'a'}, {2, 'b'}, {2, 'c'}}, {{2, 'c'}}},
      {{{9, 'x'}, {0, 'y'}, {UINT64_MAX, 'z'}}, {{0, 'y'}, {9, 'x'}, {UINT64_MAX, 'z'}}},
  };
  for (const Case& c : cases) EXPECT_EQ(load_later_wins(c.pairs), c.expected);
}

}  // namespace
}  // namespace velmor::permissions
