/*
 * Checks the permission manifests that build_manifests returns: which keys exist and in what
 * order, and how many allow- and deny- entries each holds. It also covers the twin structure
 * pairing each command's allow entry with a deny entry, the order of entries and of default-group
 * members, and the scope of the entry that names no command. It ends with how command_key forms
 * the key the page-call check looks up. The built map is made once and shared through manifests(),
 * while tests needing fresh maps call build_manifests directly.
 */
#include "context/permissions/manifests.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace velmor::permissions {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const ManifestMap& manifests() {
  // Built on first use and kept for the program's life, so every test reads the same map without
  // rebuilding it.
  static const ManifestMap m = build_manifests();
  return m;
}

// at() throws for an unknown key, which fails the test that asked.
const PermissionManifest& manifest(const std::string& key) { return manifests().at(key); }

// Returns keys in the map's own iteration order, so order checks compare what a caller walking the
// map sees.
std::vector<std::string> keys_of(const auto& map) {
  std::vector<std::string> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;
}

// Byte order puts "__app-acl__" first, because '_' sorts before any lower-case letter. "core"
// comes before "core:app" because a prefix sorts first.
TEST(Manifests, FourteenInByteOrderOfKeys) {
  EXPECT_THAT(keys_of(manifests()), ElementsAre("__app-acl__", "core", "core:app", "core:event", "core:image",
                                                "core:menu", "core:path", "core:resources", "core:tray", "core:webview",
                                                "core:window", "opener", "updater", "window-state"));
}

struct Counts {
  const char* key;
  std::size_t permissions;
  std::size_t allow;
  std::size_t deny;
  std::size_t default_members;  // 0 with has_default false: no group at all
  bool has_default;
};

class ManifestCounts : public ::testing::TestWithParam<Counts> {};

TEST_P(ManifestCounts, EntriesAndDefaultGroup) {
  const Counts& c = GetParam();
  const PermissionManifest& m = manifest(c.key);
  EXPECT_EQ(m.permissions.size(), c.permissions);
  // Counted by identifier prefix, not by the commands the entries name.
  const auto allow = std::count_if(m.permissions.begin(), m.permissions.end(),
                                   [](const auto& e) { return e.first.starts_with("allow-"); });
  const auto deny = std::count_if(m.permissions.begin(), m.permissions.end(),
                                  [](const auto& e) { return e.first.starts_with("deny-"); });
  EXPECT_EQ(static_cast<std::size_t>(allow), c.allow);
  EXPECT_EQ(static_cast<std::size_t>(deny), c.deny);
  ASSERT_EQ(m.default_group.has_value(), c.has_default);
  if (c.has_default) {
    EXPECT_EQ(m.default_group->identifier, "default");
    EXPECT_EQ(m.default_group->description, "");
    EXPECT_EQ(m.default_group->members.size(), c.default_members);
    // A set drops duplicates, so an equal size proves no member is listed twice.
    const std::set<std::string> unique(m.default_group->members.begin(), m.default_group->members.end());
    EXPECT_EQ(unique.size(), c.default_members) << "a member occurs twice";
  }
  EXPECT_TRUE(m.other_groups.empty());
  EXPECT_FALSE(m.component_value.has_value());
}

// core has no entries of its own yet a nine-member group. opener's seven entries are three twin
// pairs plus one allow entry with no deny partner, giving 4 allow and 3 deny. __app-acl__ alone
// has no default group.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestCounts,
    ::testing::Values(Counts{"__app-acl__", 1, 1, 0, 0, false}, Counts{"core", 0, 0, 0, 9, true},
                      Counts{"core:app", 30, 15, 15, 8, true}, Counts{"core:event", 8, 4, 4, 4, true},
                      Counts{"core:image", 10, 5, 5, 5, true}, Counts{"core:menu", 44, 22, 22, 22, true},
                      Counts{"core:path", 16, 8, 8, 8, true}, Counts{"core:resources", 2, 1, 1, 1, true},
                      Counts{"core:tray", 24, 12, 12, 12, true}, Counts{"core:webview", 36, 18, 18, 4, true},
                      Counts{"core:window", 156, 78, 78, 28, true}, Counts{"opener", 7, 4, 3, 3, true},
                      Counts{"updater", 8, 4, 4, 4, true}, Counts{"window-state", 6, 3, 3, 3, true}),
    [](const auto& param_info) {
      // gtest parameter names may hold only letters, digits and underscores, so "core:app" becomes
      // core_app and "window-state" becomes window_state.
      std::string name = param_info.param.key;
      std::replace_if(
          name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
      return name;
    });

TEST(Manifests, TotalsAcrossAllFourteen) {
  std::size_t permissions = 0, allow = 0, deny = 0, groups = 0, commands = 0;
  const auto one_if = [](bool b) -> std::size_t { return b ? 1 : 0; };
  for (const auto& [key, m] : manifests()) {
    permissions += m.permissions.size();
    groups += one_if(m.default_group.has_value());
    // Command names are counted per manifest, so "new" in core:image, core:menu and core:tray
    // counts three times. Summed: 1 + 15 + 4 + 5 + 22 + 8 + 1 + 12 + 18 + 78 + 3 + 4 + 3 = 174.
    std::set<std::string> named;
    for (const auto& [id, e] : m.permissions) {
      allow += one_if(id.starts_with("allow-"));
      deny += one_if(id.starts_with("deny-"));
      named.insert(e.commands.allow.begin(), e.commands.allow.end());
      named.insert(e.commands.deny.begin(), e.commands.deny.end());
    }
    commands += named.size();
  }
  // These equal the sums of the per-manifest rows: 175 allow plus 173 deny gives 348 entries, and
  // 13 groups because only __app-acl__ lacks one.
  EXPECT_EQ(permissions, 348u);
  EXPECT_EQ(allow, 175u);
  EXPECT_EQ(deny, 173u);
  EXPECT_EQ(groups, 13u);
  EXPECT_EQ(commands, 174u);
}

// Each entry names exactly one command, carries no scope and is keyed by the identifier made from
// that command. Each also has a twin with the opposite prefix whose allow and deny lists are its
// own lists swapped. The opener scope entry and the lone save_download entry are the exceptions.
TEST(Manifests, EveryEntryFollowsTheRuleButTheTwoExceptions) {
  for (const auto& [key, m] : manifests()) {
    for (const auto& [id, e] : m.permissions) {
      SCOPED_TRACE(key + " " + id);
      EXPECT_EQ(e.identifier, id);
      const std::size_t named = e.commands.allow.size() + e.commands.deny.size();
      // This entry names no command, holds only an allow scope and has no deny counterpart.
      if (key == "opener" && id == "allow-default-urls") {
        EXPECT_EQ(named, 0u);
        ASSERT_TRUE(e.scope.allow.has_value());
        EXPECT_FALSE(e.scope.deny.has_value());
        EXPECT_FALSE(m.permissions.contains("deny-default-urls"));
        continue;
      }
      ASSERT_EQ(named, 1u);
      EXPECT_FALSE(e.scope.allow.has_value());
      EXPECT_FALSE(e.scope.deny.has_value());
      const bool is_allow = id.starts_with("allow-");
      ASSERT_TRUE(is_allow || id.starts_with("deny-"));
      const std::string& command = is_allow ? e.commands.allow.at(0) : e.commands.deny.at(0);
      // For example, allow-emit-to names emit_to, and deny-emit-to names emit_to in its deny list
      // with an empty allow list.
      EXPECT_EQ(id, is_allow ? allow_identifier(command) : deny_identifier(command));
      // The twin mirrors the command lists.
      const std::string twin = is_allow ? deny_identifier(command) : allow_identifier(command);
      // The application manifest holds only an allow entry, so its twin must be absent.
      if (key == "__app-acl__") {
        EXPECT_EQ(id, "allow-save-download");
        EXPECT_FALSE(m.permissions.contains(twin));
        continue;
      }
      ASSERT_TRUE(m.permissions.contains(twin));
      EXPECT_EQ(m.permissions.at(twin).commands.allow, e.commands.deny);
      EXPECT_EQ(m.permissions.at(twin).commands.deny, e.commands.allow);
    }
  }
}

TEST(Manifests, AppAclHoldsOnlySaveDownload) {
  const PermissionManifest& m = manifest("__app-acl__");
  ASSERT_EQ(m.permissions.size(), 1u);
  const PermissionEntry& e = m.permissions.at("allow-save-download");
  EXPECT_THAT(e.commands.allow, ElementsAre("save_download"));
  EXPECT_TRUE(e.commands.deny.empty());
  EXPECT_FALSE(m.permissions.contains("deny-save-download"));
}

// Every underscore becomes a dash, across however many words the command has.
TEST(Manifests, IdentifiersTurnUnderscoresIntoDashes) {
  EXPECT_EQ(allow_identifier("remove_at"), "allow-remove-at");
  EXPECT_EQ(deny_identifier("set_as_windows_menu_for_nsapp"), "deny-set-as-windows-menu-for-nsapp");
  EXPECT_EQ(allow_identifier("set_show_menu_on_left_click"), "allow-set-show-menu-on-left-click");
  EXPECT_THAT(manifest("core:tray").permissions.at("deny-set-show-menu-on-left-click").commands.deny,
              ElementsAre("set_show_menu_on_left_click"));
}

// Relies on map order: every identifier starting "allow-" sorts before any "deny-" one because 'a'
// < 'd', so no allow entry may follow a deny entry.
TEST(Manifests, AllowEntriesPrecedeDenyEntries) {
  for (const auto& [key, m] : manifests()) {
    bool seen_deny = false;
    for (const auto& [id, e] : m.permissions) {
      if (id.starts_with("deny-")) seen_deny = true;
      EXPECT_FALSE(seen_deny && id.starts_with("allow-")) << key << " " << id;
    }
  }
}

// Pairs (first, second) in one manifest: first sorts before second.
struct OrderCase {
  const char* manifest;
  const char* first;
  const char* second;
};

class EntryOrder : public ::testing::TestWithParam<OrderCase> {};

// Each pair must be adjacent in the map, with the first ahead of the second.
TEST_P(EntryOrder, ByteOrderWithPrefixFirst) {
  const OrderCase& c = GetParam();
  const auto& p = manifest(c.manifest).permissions;
  const auto first = p.find(c.first), second = p.find(c.second);
  ASSERT_NE(first, p.end());
  ASSERT_NE(second, p.end());
  EXPECT_LT(std::distance(p.begin(), first), std::distance(p.begin(), second));
  EXPECT_EQ(std::next(first), second) << "expected neighbours";
}

// A shorter identifier that is a prefix of a longer one comes first (allow-remove before
// allow-remove-at). Where words diverge, '-' sorts below letters, so allow-set-as-window-menu
// precedes allow-set-as-windows-menu-for-nsapp. allow-is-maximizable precedes allow-is-maximized
// because 'a' < 'e'.
INSTANTIATE_TEST_SUITE_P(
    Table, EntryOrder,
    ::testing::Values(OrderCase{"core:menu", "allow-remove", "allow-remove-at"},
                      OrderCase{"core:menu", "allow-set-as-app-menu", "allow-set-as-help-menu-for-nsapp"},
                      OrderCase{"core:menu", "allow-set-as-help-menu-for-nsapp", "allow-set-as-window-menu"},
                      OrderCase{"core:menu", "allow-set-as-window-menu", "allow-set-as-windows-menu-for-nsapp"},
                      OrderCase{"core:event", "allow-emit", "allow-emit-to"},
                      OrderCase{"core:path", "allow-resolve", "allow-resolve-directory"},
                      OrderCase{"core:tray", "allow-set-icon", "allow-set-icon-as-template"},
                      OrderCase{"core:tray", "allow-set-icon-as-template", "allow-set-icon-with-as-template"},
                      OrderCase{"core:tray", "allow-set-icon-with-as-template", "allow-set-menu"},
                      OrderCase{"core:webview", "allow-create-webview", "allow-create-webview-window"},
                      OrderCase{"core:window", "allow-set-focus", "allow-set-focusable"},
                      OrderCase{"core:window", "allow-set-size", "allow-set-size-constraints"},
                      OrderCase{"core:window", "allow-set-title", "allow-set-title-bar-style"},
                      OrderCase{"core:window", "allow-is-maximizable", "allow-is-maximized"},
                      OrderCase{"opener", "allow-default-urls", "allow-open-path"},
                      OrderCase{"updater", "allow-download", "allow-download-and-install"},
                      OrderCase{"updater", "allow-download-and-install", "allow-install"}));

// A command whose name extends another's gets its own entry, and each entry names only its own
// command.
TEST(Manifests, PrefixCommandsGiveSeparateEntries) {
  EXPECT_THAT(manifest("core:event").permissions.at("allow-emit").commands.allow, ElementsAre("emit"));
  EXPECT_THAT(manifest("core:event").permissions.at("allow-emit-to").commands.allow, ElementsAre("emit_to"));
  EXPECT_THAT(manifest("core:window").permissions.at("allow-set-focus").commands.allow, ElementsAre("set_focus"));
  EXPECT_THAT(manifest("core:window").permissions.at("allow-set-focusable").commands.allow,
              ElementsAre("set_focusable"));
  EXPECT_THAT(manifest("core:path").permissions.at("allow-resolve-directory").commands.allow,
              ElementsAre("resolve_directory"));
}

struct EndsCase {
  const char* manifest;
  const char* first_entry;
  const char* last_entry;
  const char* shortest;
  const char* longest;
};

class EntryEnds : public ::testing::TestWithParam<EndsCase> {};

// Extremes are found by length alone. The contains checks show that the named identifier exists
// and so attains that length.
TEST_P(EntryEnds, FirstLastShortestLongest) {
  const EndsCase& c = GetParam();
  const auto& p = manifest(c.manifest).permissions;
  EXPECT_EQ(p.begin()->first, c.first_entry);
  EXPECT_EQ(p.rbegin()->first, c.last_entry);
  std::size_t shortest = SIZE_MAX, longest = 0;
  for (const auto& [id, e] : p) shortest = std::min(shortest, id.size()), longest = std::max(longest, id.size());
  EXPECT_EQ(shortest, std::string(c.shortest).size());
  EXPECT_EQ(longest, std::string(c.longest).size());
  EXPECT_TRUE(p.contains(c.shortest));
  EXPECT_TRUE(p.contains(c.longest));
}

// Ties are allowed: core:image's longest identifier, allow-from-bytes, is also its first entry.
INSTANTIATE_TEST_SUITE_P(
    Table, EntryEnds,
    ::testing::Values(
        EndsCase{"core:app", "allow-app-hide", "deny-version", "deny-name", "allow-fetch-data-store-identifiers"},
        EndsCase{"core:image", "allow-from-bytes", "deny-size", "deny-new", "allow-from-bytes"},
        EndsCase{"core:menu", "allow-append", "deny-text", "deny-get", "allow-set-as-windows-menu-for-nsapp"},
        EndsCase{"core:webview", "allow-clear-all-browsing-data", "deny-webview-size", "deny-print",
                 "allow-set-webview-background-color"},
        EndsCase{"core:window", "allow-activity-name", "deny-unminimize", "deny-hide",
                 "allow-set-visible-on-all-workspaces"}));

struct GroupCase {
  const char* manifest;
  std::vector<std::string> members;
};

class DefaultGroup : public ::testing::TestWithParam<GroupCase> {};

// Members keep their stored order rather than byte order. core:path lists allow-resolve-directory
// before allow-resolve, which a sorted list would reverse.
TEST_P(DefaultGroup, StoredOrderKept) {
  const GroupCase& c = GetParam();
  const PermissionManifest& m = manifest(c.manifest);
  ASSERT_TRUE(m.default_group.has_value());
  EXPECT_THAT(m.default_group->members, ElementsAreArray(c.members));
  // Members of a component's group are allow- entries of the same manifest.
  if (std::string(c.manifest) != "core") {
    for (const std::string& member : c.members) {
      EXPECT_TRUE(member.starts_with("allow-")) << member;
      EXPECT_TRUE(m.permissions.contains(member)) << member;
    }
  }
}

// core:webview groups only 4 of its 18 allow entries and core:window 28 of 78. opener's group
// includes allow-default-urls, the scope-only entry.
INSTANTIATE_TEST_SUITE_P(
    Table, DefaultGroup,
    ::testing::Values(
        GroupCase{"core",
                  {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                   "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                   "core:tray:default"}},
        GroupCase{"core:app",
                  {"allow-version", "allow-name", "allow-framework-version", "allow-identifier", "allow-bundle-type",
                   "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
        GroupCase{"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
        GroupCase{"core:image", {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
        GroupCase{"core:menu",
                  {"allow-new",
                   "allow-append",
                   "allow-prepend",
                   "allow-insert",
                   "allow-remove",
                   "allow-remove-at",
                   "allow-items",
                   "allow-get",
                   "allow-popup",
                   "allow-create-default",
                   "allow-set-as-app-menu",
                   "allow-set-as-window-menu",
                   "allow-text",
                   "allow-set-text",
                   "allow-is-enabled",
                   "allow-set-enabled",
                   "allow-set-accelerator",
                   "allow-set-as-windows-menu-for-nsapp",
                   "allow-set-as-help-menu-for-nsapp",
                   "allow-is-checked",
                   "allow-set-checked",
                   "allow-set-icon"}},
        GroupCase{"core:path",
                  {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
                   "allow-extname", "allow-basename", "allow-is-absolute"}},
        GroupCase{"core:resources", {"allow-close"}},
        GroupCase{"core:tray",
                  {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
                   "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
                   "allow-set-icon-as-template", "allow-set-icon-with-as-template",
                   "allow-set-show-menu-on-left-click"}},
        GroupCase{"core:webview",
                  {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                   "allow-internal-toggle-devtools"}},
        GroupCase{"core:window", {"allow-get-all-windows",    "allow-scale-factor",
                                  "allow-inner-position",     "allow-outer-position",
                                  "allow-inner-size",         "allow-outer-size",
                                  "allow-is-fullscreen",      "allow-is-minimized",
                                  "allow-is-maximized",       "allow-is-focused",
                                  "allow-is-decorated",       "allow-is-resizable",
                                  "allow-is-maximizable",     "allow-is-minimizable",
                                  "allow-is-closable",        "allow-is-visible",
                                  "allow-is-enabled",         "allow-title",
                                  "allow-current-monitor",    "allow-primary-monitor",
                                  "allow-monitor-from-point", "allow-available-monitors",
                                  "allow-cursor-position",    "allow-theme",
                                  "allow-is-always-on-top",   "allow-activity-name",
                                  "allow-scene-identifier",   "allow-internal-toggle-maximize"}},
        GroupCase{"opener", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
        GroupCase{"updater", {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
        GroupCase{"window-state", {"allow-filename", "allow-restore-state", "allow-save-window-state"}}));

// Each component's commands as the component names them. The allow- half of
// the map, then the deny- half, names them in this order, one per entry.
struct CommandList {
  const char* manifest;
  std::vector<std::string> commands;
};

class ManifestCommands : public ::testing::TestWithParam<CommandList> {};

// Walks the map once and splits entries by prefix. Since all allow- entries come before deny-
// ones, each half must list the commands in the table's order, so that order has to match the byte
// order of the identifiers built from them.
TEST_P(ManifestCommands, OneAllowAndOneDenyEntryPerCommandInListOrder) {
  const CommandList& c = GetParam();
  std::vector<std::string> allowed, denied;
  for (const auto& [id, e] : manifest(c.manifest).permissions) {
    // The scope-only entry names no command and would fail the one-command assertion.
    if (id == "allow-default-urls") continue;
    const bool is_allow = id.starts_with("allow-");
    const std::vector<std::string>& named = is_allow ? e.commands.allow : e.commands.deny;
    ASSERT_EQ(named.size(), 1u) << id;
    EXPECT_EQ(id, is_allow ? allow_identifier(named[0]) : deny_identifier(named[0]));
    (is_allow ? allowed : denied).push_back(named[0]);
  }
  EXPECT_THAT(allowed, ElementsAreArray(c.commands));
  EXPECT_THAT(denied, ElementsAreArray(c.commands));
}

// Lists are written in the order their identifiers sort. For core:tray that is set_icon,
// set_icon_as_template, set_icon_with_as_template, then set_menu.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestCommands,
    ::testing::Values(CommandList{"core:app",
                                  {"app_hide", "app_show", "bundle_type", "default_window_icon",
                                   "fetch_data_store_identifiers", "framework_version", "identifier", "name",
                                   "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
                                   "set_dock_visibility", "supports_multiple_windows", "version"}},
                      CommandList{"core:event", {"emit", "emit_to", "listen", "unlisten"}},
                      CommandList{"core:image", {"from_bytes", "from_path", "new", "rgba", "size"}},
                      CommandList{"core:menu",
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
                      CommandList{"core:path",
                                  {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                                   "resolve_directory"}},
                      CommandList{"core:resources", {"close"}},
                      CommandList{"core:tray",
                                  {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                                   "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                                   "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
                      CommandList{"core:webview",
                                  {"clear_all_browsing_data", "create_webview", "create_webview_window",
                                   "get_all_webviews", "internal_toggle_devtools", "print", "reparent",
                                   "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
                                   "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
                                   "webview_hide", "webview_position", "webview_show", "webview_size"}},
                      CommandList{"core:window",
                                  {"activity_name",
                                   "available_monitors",
                                   "center",
                                   "close",
                                   "create",
                                   "current_monitor",
                                   "cursor_position",
                                   "destroy",
                                   "get_all_windows",
                                   "hide",
                                   "inner_position",
                                   "inner_size",
                                   "internal_toggle_maximize",
                                   "is_always_on_top",
                                   "is_closable",
                                   "is_decorated",
                                   "is_enabled",
                                   "is_focused",
                                   "is_fullscreen",
                                   "is_maximizable",
                                   "is_maximized",
                                   "is_minimizable",
                                   "is_minimized",
                                   "is_resizable",
                                   "is_visible",
                                   "maximize",
                                   "minimize",
                                   "monitor_from_point",
                                   "outer_position",
                                   "outer_size",
                                   "primary_monitor",
                                   "request_user_attention",
                                   "scale_factor",
                                   "scene_identifier",
                                   "set_always_on_bottom",
                                   "set_always_on_top",
                                   "set_background_color",
                                   "set_badge_count",
                                   "set_badge_label",
                                   "set_closable",
                                   "set_content_protected",
                                   "set_cursor_grab",
                                   "set_cursor_icon",
                                   "set_cursor_position",
                                   "set_cursor_visible",
                                   "set_decorations",
                                   "set_effects",
                                   "set_enabled",
                                   "set_focus",
                                   "set_focusable",
                                   "set_fullscreen",
                                   "set_icon",
                                   "set_ignore_cursor_events",
                                   "set_max_size",
                                   "set_maximizable",
                                   "set_min_size",
                                   "set_minimizable",
                                   "set_overlay_icon",
                                   "set_position",
                                   "set_progress_bar",
                                   "set_resizable",
                                   "set_shadow",
                                   "set_simple_fullscreen",
                                   "set_size",
                                   "set_size_constraints",
                                   "set_skip_taskbar",
                                   "set_theme",
                                   "set_title",
                                   "set_title_bar_style",
                                   "set_visible_on_all_workspaces",
                                   "show",
                                   "start_dragging",
                                   "start_resize_dragging",
                                   "theme",
                                   "title",
                                   "toggle_maximize",
                                   "unmaximize",
                                   "unminimize"}},
                      CommandList{"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
                      CommandList{"updater", {"check", "download", "download_and_install", "install"}},
                      CommandList{"window-state", {"filename", "restore_state", "save_window_state"}}),
    [](const auto& param_info) {
      std::string name = param_info.param.manifest;
      std::replace_if(
          name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
      return name;
    });

// Entries that exist in a manifest and stand in no group.
TEST(Manifests, UngroupedEntriesExist) {
  const struct {
    const char* manifest;
    const char* entry;
  } cases[] = {{"core:app", "allow-app-hide"},       {"core:app", "allow-default-window-icon"},
               {"core:webview", "allow-print"},      {"core:window", "allow-toggle-maximize"},
               {"core:window", "allow-set-title"},   {"core:window", "allow-set-theme"},
               {"core:window", "allow-set-enabled"}, {"core:window", "allow-close"},
               {"opener", "allow-open-path"}};
  // default_group is dereferenced without a check, so every manifest listed here must have one;
  // all of them do per the counts table.
  for (const auto& c : cases) {
    const PermissionManifest& m = manifest(c.manifest);
    EXPECT_TRUE(m.permissions.contains(c.entry)) << c.manifest << " " << c.entry;
    EXPECT_EQ(std::count(m.default_group->members.begin(), m.default_group->members.end(), c.entry), 0)
        << c.manifest << " " << c.entry;
  }
}

// Identifiers repeat across manifests without clashing, because each manifest keeps its own entry
// map.
TEST(Manifests, SameIdentifierNamesEachComponentsOwnCommand) {
  for (const char* key : {"core:image", "core:menu", "core:tray"}) {
    EXPECT_THAT(manifest(key).permissions.at("allow-new").commands.allow, ElementsAre("new")) << key;
  }
  for (const char* key : {"core:menu", "core:tray", "core:window"}) {
    EXPECT_TRUE(manifest(key).permissions.contains("allow-set-icon")) << key;
    EXPECT_TRUE(manifest(key).permissions.contains("deny-set-icon")) << key;
  }
  for (const char* key : {"core:resources", "core:window"}) {
    EXPECT_TRUE(manifest(key).permissions.contains("allow-close")) << key;
  }
}

// The scope holds four single-key objects. Comparing against a vector of nlohmann::json checks
// both their order and their content.
TEST(Manifests, OpenerDefaultUrlsScope) {
  const PermissionEntry& e = manifest("opener").permissions.at("allow-default-urls");
  ASSERT_TRUE(e.scope.allow.has_value());
  const std::vector<nlohmann::json> expected{
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  EXPECT_EQ(*e.scope.allow, expected);
  for (const nlohmann::json& v : *e.scope.allow) EXPECT_EQ(v.size(), 1u);
}

// Rebuilds both levels of the map from shuffled insertions and expects the same key order and
// equal contents, so order comes from the keys, not from filing order. The fixed seed makes every
// run shuffle alike.
TEST(Manifests, FilingOrderDoesNotChangeTheMaps) {
  const ManifestMap original = build_manifests();
  std::vector<std::pair<std::string, PermissionManifest>> items(original.begin(), original.end());
  std::mt19937 rng(7);
  for (int round = 0; round < 3; ++round) {
    std::shuffle(items.begin(), items.end(), rng);
    ManifestMap refiled;
    // Taken by value, so the copy's entries can be cleared and refiled without touching items.
    for (auto [key, m] : items) {
      std::vector<std::pair<std::string, PermissionEntry>> entries(m.permissions.begin(), m.permissions.end());
      std::shuffle(entries.begin(), entries.end(), rng);
      m.permissions.clear();
      for (auto& [id, e] : entries) m.permissions.insert_or_assign(id, e);
      refiled.insert_or_assign(key, m);
    }
    EXPECT_EQ(keys_of(refiled), keys_of(original));
    EXPECT_EQ(refiled, original);
  }
}

TEST(Manifests, BuildingTwiceGivesEqualMaps) { EXPECT_EQ(build_manifests(), build_manifests()); }

// A manifest named core:<x> gives plugin:<x>|<command>; other manifests keep their whole name
// after plugin:. __app-acl__ yields the bare command. These are the forms check_page_call looks
// up.
TEST(CommandKey, FormsOfTheKey) {
  EXPECT_EQ(command_key("core:menu", "remove_at"), "plugin:menu|remove_at");
  EXPECT_EQ(command_key("core:app", "framework_version"), "plugin:app|framework_version");
  EXPECT_EQ(command_key("opener", "open_url"), "plugin:opener|open_url");
  EXPECT_EQ(command_key("window-state", "filename"), "plugin:window-state|filename");
  EXPECT_EQ(command_key("__app-acl__", "save_download"), "save_download");
}

}  // namespace
}  // namespace velmor::permissions
