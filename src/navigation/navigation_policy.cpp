#include "src/navigation/navigation_policy.hpp"

#include "velmor/build_settings.hpp"

namespace velmor::navigation {

bool stays_in_window(const url::Url& address, std::string_view product_host) {
  // No host: about:, data:, blob:, mailto:, and file: with an empty host.
  // The view, not a copy: a navigation that stays allocates nothing.
  const auto host = address.host_view();
  if (!host || host->empty()) return true;

  // The product's host itself or a subdomain of it: one length test, then
  // at most one byte comparison.
  const std::size_t n = host->size();
  const std::size_t length = product_host.size();
  if (n == length) return *host == product_host;
  if (n < length + 1) return false;
  const std::string_view tail = host->substr(n - length - 1);
  return tail[0] == '.' && tail.substr(1) == product_host;
}

NavigationPolicy::NavigationPolicy(OpenExternally open)
    : NavigationPolicy(std::move(open), std::string(build::product_host)) {}

NavigationPolicy::NavigationPolicy(OpenExternally open, std::string product_host)
    : open_(std::move(open)), product_host_(std::move(product_host)) {}

bool NavigationPolicy::operator()(const url::Url& address) const {
  if (stays_in_window(address, product_host_)) return true;
  // Hand the parser's serialisation over, whatever the scheme.
  if (open_) open_(address.href());
  return false;
}

}  // namespace velmor::navigation
