#pragma once

// The access-control data of the application context: the permission
// manifests, the resolved allow-list that every page call is tested against,
// and the scopes the commands consult. The framework keeps them behind one lock
// of its own and tests every page call against them.

#include <algorithm>
#include <cstdint>
#include <map>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "context/permissions/access_policy.hpp"
#include "context/permissions/model.hpp"
#include "lib/core/type_store.hpp"

namespace velmor::permissions {

// The literals of one grant: local content, or a remote page whose origin
// matches `url_pattern`, in a window whose label matches one of the patterns.
struct RuleLiterals {
  OriginKind origin = OriginKind::local;
  std::string url_pattern;  // remote grants only
  std::vector<std::string> window_patterns;
};

// The compiled-in literal tables that building parses. Tests inject bad ones.
struct PolicyLiterals {
  // The grants every command key carries, in order.
  std::vector<RuleLiterals> rules;
  // Replacement grants for single keys, so that a rejected literal can be put
  // at any step of the construction.
  ByteOrderedMap<std::vector<RuleLiterals>> rules_for_key;
};

// Window `main`, for local content, "https://" + product host and any https
// subdomain of it.
const PolicyLiterals& shipped_policy_literals();

struct AccessControl {
  ManifestMap manifests;
  AccessPolicy allowed_commands;
  AccessPolicy denied_commands;
  std::map<std::uint64_t, ScopeRules> command_scopes;
  ByteOrderedMap<ScopeRules> component_scopes;
  // Scopes in their typed form, made the first time a command asks. Filling a
  // cache changes no answer, so readers of a const AccessControl may fill it.
  mutable std::map<std::uint64_t, TypeStore> command_scope_cache;
  mutable TypeStore component_scope_cache;
  bool app_manifest_present = false;
};

// Builds the access-control data: manifests, then the allow-list in key order,
// the empty deny and scope maps, the opener's component scope and the caches.
// A literal that its parser rejects panics at that step, reporting `where` (the
// construction call in shell_main); everything built so far is released once,
// innermost first, as the panic unwinds.
AccessControl build_access_control(const PolicyLiterals& literals, std::source_location where);

// Loads (key, value) pairs into an ordered map: a stable sort by key, then of
// two neighbours with the same key the later one is kept.
template <class K, class V>
std::map<K, V> load_later_wins(std::vector<std::pair<K, V>> pairs) {
  std::map<K, V> out;
  if (pairs.empty()) return out;
  if (pairs.size() > 1) {
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i + 1 < pairs.size() && !(pairs[i].first < pairs[i + 1].first)) continue;
    out.emplace_hint(out.end(), std::move(pairs[i].first), std::move(pairs[i].second));
  }
  return out;
}

}  // namespace velmor::permissions
