#include "context/permissions/check_page_call.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "lib/core/ascii.hpp"

namespace velmor::permissions {
namespace {

bool any_match(const std::vector<glob::Glob>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const glob::Glob& g) { return g.matches(label); });
}

// The labels are tested before the origin: the outcome is the same either way,
// and a label comparison is far cheaper than a URL-pattern match.
bool rule_fits(const OriginRule& rule, bool local, std::string_view webview_label, std::string_view window_label,
               const url::Url& page) {
  if (!any_match(rule.webview_patterns, webview_label) && !any_match(rule.window_patterns, window_label)) return false;
  if (rule.origin == OriginKind::local) return local;
  return !local && rule.url_pattern && rule.url_pattern->matches(page);
}

// Calls `take` with every rule of `key` that fits, in table order; stops early
// when `take` answers false. Yields whether any rule fitted.
template <class Take>
bool visit_fitting_rules(const AccessPolicy& policy, std::string_view key, bool local, std::string_view webview_label,
                         std::string_view window_label, const url::Url& page, Take&& take) {
  const auto it = policy.find(key);
  if (it == policy.end()) return false;
  bool any = false;
  for (const OriginRule& rule : it->second) {
    if (!rule_fits(rule, local, webview_label, window_label, page)) continue;
    any = true;
    if (!take(rule)) break;
  }
  return any;
}

bool some_rule_fits(const AccessPolicy& policy, std::string_view key, bool local, std::string_view webview_label,
                    std::string_view window_label, const url::Url& page) {
  return visit_fitting_rules(policy, key, local, webview_label, window_label, page,
                             [](const OriginRule&) { return false; });
}

std::unexpected<Error> refusal(std::string_view command_key) {
  return fail(fmt::format("Command {} not allowed by ACL", command_key));
}

// Steps shared by both forms of the test: whether it applies, then the deny map.
enum class Gate { untested, denied, open };

Gate gate(const AccessControl& acl, std::string_view command_key, bool local, std::string_view webview_label,
          std::string_view window_label, const url::Url& page) {
  // The application's own commands from its own content go untested only when
  // the application has no manifest of its own; it has one here.
  if (local && !command_key.starts_with("plugin:") && !acl.app_manifest_present) return Gate::untested;
  if (some_rule_fits(acl.denied_commands, command_key, local, webview_label, window_label, page)) return Gate::denied;
  return Gate::open;
}

}  // namespace

bool is_local_content(const url::Url& origin, std::span<const std::string_view> custom_schemes) {
  if (origin.scheme() != "http" && origin.scheme() != "https") return false;
  const std::optional<std::string> host = origin.host();
  if (!host) return false;
  if (*host == local_content_host) return true;
  constexpr std::string_view suffix = ".localhost";
  if (!host->ends_with(suffix)) return false;
  const std::string_view name = std::string_view(*host).substr(0, host->size() - suffix.size());
  // A host is lower case; a scheme's name is matched regardless of case.
  return std::any_of(custom_schemes.begin(), custom_schemes.end(),
                     [&](std::string_view scheme) { return ascii_lower(scheme) == name; });
}

velmor::Result<void> check_page_call(const AccessControl& acl, std::string_view command_key,
                                     std::string_view webview_label, std::string_view window_label,
                                     const velmor::url::Url& caller_origin) {
  const bool local = is_local_content(caller_origin);
  switch (gate(acl, command_key, local, webview_label, window_label, caller_origin)) {
    case Gate::untested: return {};
    case Gate::denied: return refusal(command_key);
    case Gate::open: break;
  }
  if (some_rule_fits(acl.allowed_commands, command_key, local, webview_label, window_label, caller_origin)) return {};
  return refusal(command_key);
}

velmor::Result<std::vector<OriginRule>> page_call_grants(const AccessControl& acl, std::string_view command_key,
                                                         std::string_view webview_label, std::string_view window_label,
                                                         const velmor::url::Url& caller_origin) {
  const bool local = is_local_content(caller_origin);
  std::vector<OriginRule> grants;
  switch (gate(acl, command_key, local, webview_label, window_label, caller_origin)) {
    case Gate::untested: return grants;
    case Gate::denied: return refusal(command_key);
    case Gate::open: break;
  }
  const bool any = visit_fitting_rules(acl.allowed_commands, command_key, local, webview_label, window_label,
                                       caller_origin, [&](const OriginRule& rule) {
                                         grants.push_back(rule);
                                         return true;
                                       });
  if (!any) return refusal(command_key);
  return grants;
}

}  // namespace velmor::permissions
