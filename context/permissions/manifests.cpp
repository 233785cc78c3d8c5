/*
 * Generates the permission manifests from compiled-in command lists and resolves the granted
 * permissions into command keys. Each source row yields an allow- entry per command and usually a
 * deny- twin. A row may also carry a default group naming allow- identifiers or other manifests'
 * groups, and for the opener a scope-only entry with its default URL values. granted_command_keys
 * walks the granted list through expand, which follows group members across manifests, expands
 * each group once and turns every allow command it reaches into a key with command_key.
 * Identifiers come from dashed, so a group member must spell its command with dashes for the
 * look-up to find it.
 */
#include "context/permissions/manifests.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <span>

namespace velmor::permissions {
namespace {

using Names = std::span<const std::string_view>;

// The command lists, as the components name their commands, and the stored
// member order of each default group. Entries are generated from the lists.

constexpr std::array<std::string_view, 1> app_acl_commands{"save_download"};

// Each member names another manifest's group as "<manifest>:<group>", so granting core's default
// pulls in these nine default groups; updater and window-state are not among them.
constexpr std::array<std::string_view, 9> core_default{
    "core:path:default",  "core:event:default",     "core:window:default", "core:webview:default", "core:app:default",
    "core:image:default", "core:resources:default", "core:menu:default",   "core:tray:default"};

// Every listed command gets an allow- and a deny- entry, but only those named in app_default
// become keys through the core grant; app_hide or set_app_theme, for instance, stay unreachable.
constexpr std::array<std::string_view, 15> app_commands{"app_hide",
                                                        "app_show",
                                                        "bundle_type",
                                                        "default_window_icon",
                                                        "fetch_data_store_identifiers",
                                                        "framework_version",
                                                        "identifier",
                                                        "name",
                                                        "register_listener",
                                                        "remove_data_store",
                                                        "remove_listener",
                                                        "set_app_theme",
                                                        "set_dock_visibility",
                                                        "supports_multiple_windows",
                                                        "version"};
// Each member must equal allow_identifier of a command: "allow-bundle-type" is dashed("allow-",
// "bundle_type").
constexpr std::array<std::string_view, 8> app_default{"allow-version",           "allow-name",
                                                      "allow-framework-version", "allow-identifier",
                                                      "allow-bundle-type",       "allow-register-listener",
                                                      "allow-remove-listener",   "allow-supports-multiple-windows"};

// A list with more names than its declared size fails to compile, so the size changes with the
// list.
constexpr std::array<std::string_view, 4> event_commands{"emit", "emit_to", "listen", "unlisten"};
constexpr std::array<std::string_view, 4> event_default{"allow-listen", "allow-unlisten", "allow-emit",
                                                        "allow-emit-to"};

constexpr std::array<std::string_view, 5> image_commands{"from_bytes", "from_path", "new", "rgba", "size"};
// All five image commands are granted; the member order differs from the command order and does
// not affect the keys, which come out sorted.
constexpr std::array<std::string_view, 5> image_default{"allow-new", "allow-from-bytes", "allow-from-path",
                                                        "allow-rgba", "allow-size"};

// The two *_for_nsapp names dash into "allow-set-as-help-menu-for-nsapp" and
// "allow-set-as-windows-menu-for-nsapp", the spellings menu_default must use.
constexpr std::array<std::string_view, 22> menu_commands{"append",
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
                                                         "text"};
// Names all 22 menu commands, so every menu key is granted to pages that fit the shipped rules.
constexpr std::array<std::string_view, 22> menu_default{"allow-new",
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
                                                        "allow-set-icon"};

// "resolve_directory" dashes to "allow-resolve-directory", the first member of path_default.
constexpr std::array<std::string_view, 8> path_commands{"basename", "dirname",   "extname", "is_absolute",
                                                        "join",     "normalize", "resolve", "resolve_directory"};
// All eight path commands are granted, each as "plugin:path|<command>", since command_key drops
// the "core:" prefix.
constexpr std::array<std::string_view, 8> path_default{
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute"};

constexpr std::array<std::string_view, 1> resources_commands{"close"};
constexpr std::array<std::string_view, 1> resources_default{"allow-close"};

constexpr std::array<std::string_view, 12> tray_commands{"get_by_id",
                                                         "new",
                                                         "remove_by_id",
                                                         "set_icon",
                                                         "set_icon_as_template",
                                                         "set_icon_with_as_template",
                                                         "set_menu",
                                                         "set_show_menu_on_left_click",
                                                         "set_temp_dir_path",
                                                         "set_title",
                                                         "set_tooltip",
                                                         "set_visible"};
// All twelve tray commands are granted; "set_show_menu_on_left_click" is reached only because this
// list spells it "allow-set-show-menu-on-left-click".
constexpr std::array<std::string_view, 12> tray_default{"allow-new",
                                                        "allow-get-by-id",
                                                        "allow-remove-by-id",
                                                        "allow-set-icon",
                                                        "allow-set-menu",
                                                        "allow-set-tooltip",
                                                        "allow-set-title",
                                                        "allow-set-visible",
                                                        "allow-set-temp-dir-path",
                                                        "allow-set-icon-as-template",
                                                        "allow-set-icon-with-as-template",
                                                        "allow-set-show-menu-on-left-click"};

// All eighteen commands get allow- and deny- entries, but webview_default grants only four;
// create_webview, reparent and print, for example, yield no key.
constexpr std::array<std::string_view, 18> webview_commands{"clear_all_browsing_data",
                                                            "create_webview",
                                                            "create_webview_window",
                                                            "get_all_webviews",
                                                            "internal_toggle_devtools",
                                                            "print",
                                                            "reparent",
                                                            "set_webview_auto_resize",
                                                            "set_webview_background_color",
                                                            "set_webview_focus",
                                                            "set_webview_position",
                                                            "set_webview_size",
                                                            "set_webview_zoom",
                                                            "webview_close",
                                                            "webview_hide",
                                                            "webview_position",
                                                            "webview_show",
                                                            "webview_size"};
// internal_toggle_devtools, for one, becomes the key "plugin:webview|internal_toggle_devtools".
constexpr std::array<std::string_view, 4> webview_default{"allow-get-all-webviews", "allow-webview-position",
                                                          "allow-webview-size", "allow-internal-toggle-devtools"};

// Of these 78 commands only the 28 named in window_default are granted; set_size, close and
// destroy keep their entries but produce no key.
constexpr std::array<std::string_view, 78> window_commands{"activity_name",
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
                                                           "unminimize"};
// Each member maps back to one window command by turning dashes into underscores, for example
// "allow-is-always-on-top" to is_always_on_top.
constexpr std::array<std::string_view, 28> window_default{"allow-get-all-windows",    "allow-scale-factor",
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
                                                          "allow-scene-identifier",   "allow-internal-toggle-maximize"};

// open_path gets entries, yet opener_default names no allow-open-path, so
// "plugin:opener|open_path" is not granted; open_url and reveal_item_in_dir are.
constexpr std::array<std::string_view, 3> opener_commands{"open_path", "open_url", "reveal_item_in_dir"};
// allow-default-urls grants no command: its entry carries only the URL scope, so expanding it adds
// nothing to the key set.
constexpr std::array<std::string_view, 3> opener_default{"allow-open-url", "allow-reveal-item-in-dir",
                                                         "allow-default-urls"};
// The identifier of the opener's scope-only entry; it has to stay equal to the matching member of
// opener_default.
constexpr std::string_view default_urls_identifier = "allow-default-urls";
// Each pattern becomes one {"url": pattern} object in opener_default_url_values, the form
// check_open_url reads as an address rule.
constexpr std::array<std::string_view, 4> opener_url_patterns{"mailto:*", "tel:*", "http://*", "https://*"};

// The updater and window-state manifests are built, but no granted permission reaches their
// groups, so with these tables none of their commands becomes a key.
constexpr std::array<std::string_view, 4> updater_commands{"check", "download", "download_and_install", "install"};
constexpr std::array<std::string_view, 4> updater_default{"allow-check", "allow-download", "allow-install",
                                                          "allow-download-and-install"};

constexpr std::array<std::string_view, 3> window_state_commands{"filename", "restore_state", "save_window_state"};
constexpr std::array<std::string_view, 3> window_state_default{"allow-filename", "allow-restore-state",
                                                               "allow-save-window-state"};

// One row of manifest_sources; the spans point into the constexpr arrays above, which have static
// storage, so the rows stay valid for the whole program.
struct ManifestSource {
  // Both the map key in build_manifests and the manifest key that command_key turns into the key
  // prefix.
  std::string_view key;
  // An empty span, as in the "core" row, yields no allow- or deny- entries.
  Names commands;
  // nullopt means no default group at all, as for the application's manifest; an engaged but empty
  // span would still create an empty group.
  std::optional<Names> default_members;
  bool deny_twins;          // false: only the allow- half (the application's own command)
  bool default_urls_entry;  // the opener's scope-only permission
};

// The fourteen rows are built once, on the first call; their order matters only if two rows shared
// a key, since build_manifests would then keep the later one.
const std::array<ManifestSource, 14>& manifest_sources() {
  // The "core" row has no commands of its own, only a default group that delegates to the other
  // core manifests.
  static const std::array<ManifestSource, 14> sources{{
      {app_manifest_key, app_acl_commands, std::nullopt, false, false},
      {"core", {}, Names(core_default), true, false},
      {"core:app", app_commands, Names(app_default), true, false},
      {"core:event", event_commands, Names(event_default), true, false},
      {"core:image", image_commands, Names(image_default), true, false},
      {"core:menu", menu_commands, Names(menu_default), true, false},
      {"core:path", path_commands, Names(path_default), true, false},
      {"core:resources", resources_commands, Names(resources_default), true, false},
      {"core:tray", tray_commands, Names(tray_default), true, false},
      {"core:webview", webview_commands, Names(webview_default), true, false},
      {"core:window", window_commands, Names(window_default), true, false},
      {"opener", opener_commands, Names(opener_default), true, true},
      {"updater", updater_commands, Names(updater_default), true, false},
      {"window-state", window_state_commands, Names(window_state_default), true, false},
  }};
  return sources;
}

// Appends command to prefix with each '_' turned into '-' and every other byte unchanged:
// dashed("deny-", "set_icon_as_template") gives "deny-set-icon-as-template".
std::string dashed(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  // Reserves the full length so the loop's push_back calls do not reallocate.
  id.reserve(prefix.size() + command.size());
  for (const char c : command) id.push_back(c == '_' ? '-' : c);
  return id;
}

// The identifier is copied out before the entry is moved, so the map key does not depend on the
// moved-from entry; an existing entry with the same identifier is replaced.
void file_entry(PermissionManifest& manifest, PermissionEntry entry) {
  std::string key = entry.identifier;
  manifest.permissions.insert_or_assign(std::move(key), std::move(entry));
}

// Fills one manifest from a source row: the default group, the scope entry if flagged, an allow-
// entry per command and, when deny_twins is set, a deny- entry per command.
PermissionManifest build_manifest(const ManifestSource& source) {
  PermissionManifest manifest;
  if (source.default_members) {
    PermissionGroup group{"default", "", {}};
    group.members.reserve(source.default_members->size());
    // Members are copied as written and not checked against the entries, so a name with no entry
    // is only noticed by being skipped in expand.
    for (const std::string_view member : *source.default_members) group.members.emplace_back(member);
    manifest.default_group = std::move(group);
  }
  // Entries in byte order of their identifiers: "allow-" sorts before "deny-",
  // and the command lists are in byte order already.
  if (source.default_urls_entry) {
    // The scope-only entry has no commands; its ScopeRules allow the four default URL values and
    // leave deny unset.
    file_entry(manifest, PermissionEntry{std::string(default_urls_identifier),
                                         {},
                                         ScopeRules{opener_default_url_values(), std::nullopt}});
  }
  for (const std::string_view command : source.commands) {
    // An allow- entry lists its command under allow and nothing under deny; this allow list is
    // what expand turns into command keys.
    file_entry(manifest, PermissionEntry{allow_identifier(command), {{std::string(command)}, {}}, {}});
  }
  // The application's own row has deny_twins off, so its manifest holds only allow-save-download.
  if (source.deny_twins) {
    for (const std::string_view command : source.commands) {
      // A deny- twin lists the command under deny only; expand reads just the allow list, so
      // granting a deny- identifier adds no key.
      file_entry(manifest, PermissionEntry{deny_identifier(command), {{}, {std::string(command)}}, {}});
    }
  }
  return manifest;
}

}  // namespace

// allow_identifier("open_url") gives "allow-open-url", the name opener_default uses to reach that
// entry.
std::string allow_identifier(std::string_view command) { return dashed("allow-", command); }
std::string deny_identifier(std::string_view command) { return dashed("deny-", command); }

// Builds the key a page call is tested under: the application's manifest yields the bare command,
// "core:menu" with "new" yields "plugin:menu|new", and "opener" with "open_url" yields
// "plugin:opener|open_url".
std::string command_key(std::string_view manifest_key, std::string_view command) {
  if (manifest_key == app_manifest_key) return std::string(command);
  constexpr std::string_view core_prefix = "core:";
  // Only one leading "core:" is dropped; a manifest key without it is kept whole, as in
  // "plugin:window-state|filename".
  if (manifest_key.starts_with(core_prefix)) manifest_key.remove_prefix(core_prefix.size());
  std::string key = "plugin:";
  key.append(manifest_key).append("|").append(command);
  return key;
}

// Returns four new JSON objects of the form {"url": "<pattern>"}, in opener_url_patterns order;
// both the opener's component scope and the allow-default-urls entry are built from this call.
std::vector<nlohmann::json> opener_default_url_values() {
  std::vector<nlohmann::json> values;
  values.reserve(opener_url_patterns.size());
  for (const std::string_view pattern : opener_url_patterns) {
    values.push_back(nlohmann::json::object({{"url", std::string(pattern)}}));
  }
  return values;
}

// One manifest per source row, keyed by the row's key; build_access_control keeps the result in
// AccessControl, and granted_command_keys walks it.
ManifestMap build_manifests() {
  ManifestMap manifests;
  for (const ManifestSource& source : manifest_sources()) {
    std::string key(source.key);
    PermissionManifest manifest = build_manifest(source);
    manifests.insert_or_assign(std::move(key), std::move(manifest));
  }
  return manifests;
}

// The shipped grants are core's and the opener's default groups, plus the application's single
// save-download permission; the third field says whether the name is a group.
std::span<const GrantedPermission> granted_permissions() {
  // With these grants the allow-list holds the keys of the nine core default groups, open_url and
  // reveal_item_in_dir from the opener, and the bare key "save_download".
  static constexpr std::array<GrantedPermission, 3> granted{{
      {"core", "default", true},
      {"opener", "default", true},
      {app_manifest_key, "allow-save-download", false},
  }};
  return granted;
}

namespace {

// Adds to keys every command reached from one grant: a single permission gives the allow commands
// of its entry, while a group is expanded member by member, recursing into other manifests'
// groups.
void expand(const ManifestMap& manifests, std::string_view manifest_key, std::string_view name, bool is_group,
            std::set<std::string, std::less<>>& keys, std::set<std::string, std::less<>>& seen_groups) {
  const auto manifest = manifests.find(manifest_key);
  // A grant or member that names an unknown manifest is skipped without error.
  if (manifest == manifests.end()) return;
  if (!is_group) {
    const auto entry = manifest->second.permissions.find(name);
    // Likewise an identifier with no entry is skipped, so a misspelt group member silently grants
    // nothing.
    if (entry == manifest->second.permissions.end()) return;
    // Only the allow list is read: for allow-default-urls it is empty, and a deny- entry keeps its
    // command under deny, so neither adds a key; keys is a set, so a command reached twice is
    // stored once.
    for (const std::string& command : entry->second.commands.allow) keys.insert(command_key(manifest_key, command));
    return;
  }
  // Group names are qualified by manifest ("core:path" with "default" gives "core:path:default"),
  // so the default groups of different manifests stay distinct in seen_groups.
  const std::string group_id = std::string(manifest_key) + ":" + std::string(name);
  // Each group is expanded at most once across all grants, which ends the recursion if groups name
  // each other in a cycle and skips a group reached a second time.
  if (!seen_groups.insert(group_id).second) return;
  const PermissionGroup* group = nullptr;
  // The name "default" reads the manifest's default_group; any other name, or "default" on a
  // manifest without one, is looked up among other_groups.
  if (name == "default" && manifest->second.default_group) {
    group = &*manifest->second.default_group;
  } else if (const auto other = manifest->second.other_groups.find(name);
             other != manifest->second.other_groups.end()) {
    group = &other->second;
  }
  // A group found under neither name grants nothing.
  if (group == nullptr) return;
  for (const std::string& member : group->members) {
    // "<manifest>:<group>" names another manifest's group; the manifest key may
    // itself hold a ":" (core:menu), so the group name is what follows the last one.
    const std::size_t colon = member.rfind(':');
    // A member without a colon is a permission identifier in the same manifest, for example
    // "allow-join" under core:path.
    if (colon == std::string::npos) {
      expand(manifests, manifest_key, member, false, keys, seen_groups);
    } else {
      // A member with a colon is always treated as a group, as "core:path:default" becomes
      // manifest "core:path" with group "default"; a member naming another manifest's single
      // permission would be looked up as a group instead.
      expand(manifests, std::string_view(member).substr(0, colon), std::string_view(member).substr(colon + 1), true,
             keys, seen_groups);
    }
  }
}

}  // namespace

// Resolves the granted permissions into the command keys the allow-list is built from, sorted in
// byte order and free of duplicates because they pass through a std::set.
std::vector<std::string> granted_command_keys(const ManifestMap& manifests,
                                              std::span<const GrantedPermission> granted) {
  std::set<std::string, std::less<>> keys;
  // Shared by every grant in the loop, so a group reached from two grants is expanded once.
  std::set<std::string, std::less<>> seen_groups;
  for (const GrantedPermission& g : granted) expand(manifests, g.manifest, g.name, g.is_group, keys, seen_groups);
  // The vector keeps the set's ascending order, in which build_allowed_commands then inserts the
  // keys one by one.
  return {keys.begin(), keys.end()};
}

}  // namespace velmor::permissions
