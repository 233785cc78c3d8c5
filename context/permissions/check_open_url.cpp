#include "context/permissions/check_open_url.hpp"

#include <algorithm>
#include <vector>

#include "lib/glob/glob.hpp"

namespace velmor::permissions {
namespace {

// One value of the opener's scope, read as an address rule. The stored values
// name no program rule, and a rule without one accepts only calls that name no
// program.
struct AddressRule {
  glob::Glob url;
};

struct OpenerScope {
  std::vector<AddressRule> allow;
  std::vector<AddressRule> deny;
  // A deny value that is not an address rule cannot be honoured; rather than
  // letting everything through, it refuses every address.
  bool deny_unreadable = false;
};

std::optional<AddressRule> read_rule(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto url = value.find("url");
  if (url == value.end() || !url->is_string()) return std::nullopt;
  return AddressRule{glob::Glob::compile_address(url->get_ref<const std::string&>())};
}

OpenerScope read_scope(const AccessControl& acl) {
  OpenerScope scope;
  const auto entry = acl.component_scopes.find("opener");
  if (entry == acl.component_scopes.end()) return scope;
  if (entry->second.allow) {
    for (const nlohmann::json& value : *entry->second.allow) {
      if (auto rule = read_rule(value)) scope.allow.push_back(std::move(*rule));
    }
  }
  if (entry->second.deny) {
    for (const nlohmann::json& value : *entry->second.deny) {
      if (auto rule = read_rule(value)) {
        scope.deny.push_back(std::move(*rule));
      } else {
        scope.deny_unreadable = true;
      }
    }
  }
  return scope;
}

bool rule_matches(const AddressRule& rule, std::string_view address, std::optional<std::string_view> program) {
  return !program && rule.url.matches(address);
}

}  // namespace

velmor::Result<void> check_open_url(const AccessControl& acl, std::string_view address,
                                    std::optional<std::string_view> program) {
  const OpenerScope& scope = acl.component_scope_cache.get_or_init<OpenerScope>([&] { return read_scope(acl); });
  const auto matches = [&](const AddressRule& rule) { return rule_matches(rule, address, program); };
  const bool denied = scope.deny_unreadable || std::any_of(scope.deny.begin(), scope.deny.end(), matches);
  if (!denied && std::any_of(scope.allow.begin(), scope.allow.end(), matches)) return {};
  std::string text = "Not allowed to open url ";
  text.append(address);
  if (program) text.append(" with ").append(*program);
  return fail(std::move(text));
}

}  // namespace velmor::permissions
