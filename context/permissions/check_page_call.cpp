#include "context/permissions/check_page_call.hpp"

#include <algorithm>

#include <fmt/format.h>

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

bool some_rule_fits(const AccessPolicy& policy, std::string_view key, bool local, std::string_view webview_label,
                    std::string_view window_label, const url::Url& page) {
  const auto it = policy.find(key);
  if (it == policy.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const OriginRule& rule) {
    return rule_fits(rule, local, webview_label, window_label, page);
  });
}

}  // namespace

std::string_view local_content_origin() { return "velmor://localhost"; }

bool is_local_content(const url::Url& page) {
  if (page.scheme() != local_content_scheme) return false;
  const std::optional<std::string> host = page.host();
  return host && *host == local_content_host;
}

velmor::Result<void> check_page_call(const AccessControl& acl, std::string_view command_key,
                                     std::string_view webview_label, std::string_view window_label,
                                     const velmor::url::Url& caller_url) {
  const bool local = is_local_content(caller_url);
  // The application's own commands from its own content go untested only when
  // the application has no manifest of its own; it has one here.
  if (local && !command_key.starts_with("plugin:") && !acl.app_manifest_present) return {};
  const bool denied =
      some_rule_fits(acl.denied_commands, command_key, local, webview_label, window_label, caller_url);
  if (!denied &&
      some_rule_fits(acl.allowed_commands, command_key, local, webview_label, window_label, caller_url)) {
    return {};
  }
  return fail(fmt::format("Command {} not allowed by ACL", command_key));
}

}  // namespace velmor::permissions
