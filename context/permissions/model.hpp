#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::permissions {

// The commands one permission allows and denies, spelled as the component
// spells them (`save_download`, `remove_at`).
struct CommandRules {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  friend bool operator==(const CommandRules&, const CommandRules&) = default;
};

// JSON values a permission adds to its component's scope; absent lists stay absent.
struct ScopeRules {
  std::optional<std::vector<nlohmann::json>> allow;
  std::optional<std::vector<nlohmann::json>> deny;
  friend bool operator==(const ScopeRules&, const ScopeRules&) = default;
};

struct PermissionEntry {
  std::string identifier;
  CommandRules commands;
  ScopeRules scope;
  friend bool operator==(const PermissionEntry&, const PermissionEntry&) = default;
};

// Members keep the order they were given in; nothing re-sorts them.
struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
  friend bool operator==(const PermissionGroup&, const PermissionGroup&) = default;
};

// std::less<> on std::string compares bytes, the shorter first on a common
// prefix: the order every map of the access-control data needs.
template <class V>
using ByteOrderedMap = std::map<std::string, V, std::less<>>;

struct PermissionManifest {
  std::optional<PermissionGroup> default_group;
  ByteOrderedMap<PermissionEntry> permissions;
  ByteOrderedMap<PermissionGroup> other_groups;
  std::optional<nlohmann::json> component_value;
  friend bool operator==(const PermissionManifest&, const PermissionManifest&) = default;
};

using ManifestMap = ByteOrderedMap<PermissionManifest>;

}  // namespace velmor::permissions
