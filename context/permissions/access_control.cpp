/*
 * Turns the literal tables into an AccessControl: the manifests first, then for each granted
 * command key its compiled origin rules. Those rules come from the key's rules_for_key entry, or
 * else from the shared rules. A literal that its parser rejects panics with a failed-unwrap
 * message at the caller's `where`. The deny rules and command scopes start empty, and the opener
 * gets its default URL scope.
 */
#include "context/permissions/access_control.hpp"

#include <string_view>
#include <utility>

#include "context/permissions/manifests.hpp"
#include "lib/core/panic.hpp"
#include "velmor/build_settings.hpp"

namespace velmor::permissions {
namespace {

constexpr std::string_view unwrap_failed = "called `Result::unwrap()` on an `Err` value: ";

// Puts the parser's error text behind the unwrap prefix and panics at `where`, so the report names
// the construction call rather than this file.
[[noreturn]] void literal_rejected(const Error& error, std::source_location where) {
  std::string message(unwrap_failed);
  message += error.text;
  panic(message, where);
}

glob::Glob compile_label(std::string_view text, std::source_location where) {
  Result<glob::Glob> compiled = glob::Glob::compile_label(text);
  if (!compiled) literal_rejected(compiled.error(), where);
  return std::move(*compiled);
}

std::shared_ptr<const urlpattern::UrlPattern> compile_url(std::string_view text, std::source_location where) {
  Result<std::shared_ptr<const urlpattern::UrlPattern>> compiled = urlpattern::UrlPattern::compile(text);
  if (!compiled) literal_rejected(compiled.error(), where);
  return std::move(*compiled);
}

// The window-label patterns first, then the URL pattern: a rejected literal
// stops the build at the first one met in that order.
OriginRule build_rule(const RuleLiterals& literals, std::source_location where) {
  OriginRule rule;
  rule.origin = literals.origin;
  rule.window_patterns.reserve(literals.window_patterns.size());
  for (const std::string& pattern : literals.window_patterns)
    rule.window_patterns.push_back(compile_label(pattern, where));
  // Only remote rules compile the URL literal; local rules keep a null url_pattern, which
  // rule_fits never consults for local origins.
  if (literals.origin == OriginKind::remote) rule.url_pattern = compile_url(literals.url_pattern, where);
  return rule;
}

AccessPolicy build_allowed_commands(const ManifestMap& manifests, const PolicyLiterals& literals,
                                    std::source_location where) {
  // The keys come sorted and unique from a std::set, so insert_or_assign below never replaces one;
  // with the shipped literals every key gets the same three rules.
  const std::vector<std::string> keys = granted_command_keys(manifests, granted_permissions());
  AccessPolicy policy;
  for (const std::string& granted : keys) {
    std::string key = granted;
    const auto replaced = literals.rules_for_key.find(key);
    const std::vector<RuleLiterals>& table = replaced == literals.rules_for_key.end() ? literals.rules
                                                                                      : replaced->second;
    std::vector<OriginRule> rules;
    rules.reserve(table.size());
    // Each key compiles its own patterns: with the three shipped rules, N keys compile 3N label
    // globs and 2N URL patterns.
    for (const RuleLiterals& rule : table) rules.push_back(build_rule(rule, where));
    policy.insert_or_assign(std::move(key), std::move(rules));
  }
  return policy;
}

ByteOrderedMap<ScopeRules> build_component_scopes() {
  ByteOrderedMap<ScopeRules> scopes;
  scopes.insert_or_assign("opener", ScopeRules{opener_default_url_values(), std::vector<nlohmann::json>{}});
  return scopes;
}

std::map<std::uint64_t, TypeStore> build_command_scope_cache(const std::map<std::uint64_t, ScopeRules>& scopes,
                                                             std::source_location where) {
  std::vector<std::pair<std::uint64_t, TypeStore>> pairs;
  // Checked before reserve, so an oversized map panics at `where` with "capacity overflow" instead
  // of reserve throwing std::length_error.
  if (scopes.size() > pairs.max_size()) panic("capacity overflow", where);
  pairs.reserve(scopes.size());
  for (const auto& entry : scopes) pairs.emplace_back(entry.first, TypeStore{});
  return load_later_wins(std::move(pairs));
}

}  // namespace

const PolicyLiterals& shipped_policy_literals() {
  // A function-local static, so the host strings are joined once, on the first call; the empty
  // second member means no key has replacement rules.
  static const PolicyLiterals literals{
      {
          {OriginKind::local, "", {"main"}},
          {OriginKind::remote, "https://" + std::string(build::product_host), {"main"}},
          {OriginKind::remote, "https://*." + std::string(build::product_host), {"main"}},
      },
      {},
  };
  return literals;
}

AccessControl build_access_control(const PolicyLiterals& literals, std::source_location where) {
  // Locals in construction order, so that a panic part-way releases them in
  // reverse: the policy being filled before the finished manifests.
  ManifestMap manifests = build_manifests();
  AccessPolicy allowed = build_allowed_commands(manifests, literals, where);
  AccessPolicy denied;
  std::map<std::uint64_t, ScopeRules> command_scopes;
  ByteOrderedMap<ScopeRules> component_scopes = build_component_scopes();
  // Built from command_scopes, so it must follow that declaration; because that map is still
  // empty, every pair survives and the cache starts empty too.
  std::map<std::uint64_t, TypeStore> command_scope_cache = build_command_scope_cache(command_scopes, where);
  // TypeStore{} is the component-scope cache, filled on first read; true marks the application
  // manifest present, so gate tests the application's own commands from local content instead of
  // passing them.
  return AccessControl{
      std::move(manifests),
      std::move(allowed),
      std::move(denied),
      std::move(command_scopes),
      std::move(component_scopes),
      std::move(command_scope_cache),
      TypeStore{},
      true,
  };
}

}  // namespace velmor::permissions
