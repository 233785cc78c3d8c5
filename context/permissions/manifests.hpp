#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/permissions/model.hpp"

namespace velmor::permissions {

// The fourteen permission manifests, keyed by component key.
ManifestMap build_manifests();

// "allow-" / "deny-" + the command with every "_" written as "-".
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

// "plugin:" + component + "|" + command, the component being the manifest key
// without a leading "core:"; the bare command for the application's own manifest.
std::string command_key(std::string_view manifest_key, std::string_view command);

inline constexpr std::string_view app_manifest_key = "__app-acl__";

// A permission named as it is granted: a group "<manifest>:<group>" or an entry
// of the named manifest.
struct GrantedPermission {
  std::string_view manifest;
  std::string_view name;  // a group name or an entry identifier
  bool is_group;
};

// What the page is granted: the default groups of `core` and `opener`, and the
// application's `allow-save-download`.
std::span<const GrantedPermission> granted_permissions();

// Expands the granted permissions through their groups (members naming another
// manifest's group included) and returns the command keys their entries allow,
// in byte order, each once.
std::vector<std::string> granted_command_keys(const ManifestMap& manifests, std::span<const GrantedPermission> granted);

// The opener's address rules, one JSON object {"url": pattern} per address kind.
std::vector<nlohmann::json> opener_default_url_values();

}  // namespace velmor::permissions
