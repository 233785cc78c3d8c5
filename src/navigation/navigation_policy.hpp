#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lib/url/url.hpp"

namespace velmor::navigation {

// True when a top-level navigation to `address` may stay in the window: it
// has no host, its host is `product_host`, or its host ends in "." +
// `product_host`. Byte comparisons on the host as the parser serialised it;
// nothing else of the address counts.
bool stays_in_window(const url::Url& address, std::string_view product_host);

// Opens an address with the system's default handler; failures are dropped.
using OpenExternally = std::function<void(const std::string& address)>;

// The navigation handler of window `main`: every address that may not stay is
// handed, as the parser's serialisation, to `open` and the navigation is
// cancelled (false).
class NavigationPolicy {
 public:
  explicit NavigationPolicy(OpenExternally open);
  NavigationPolicy(OpenExternally open, std::string product_host);

  bool operator()(const url::Url& address) const;

 private:
  OpenExternally open_;
  std::string product_host_;
};

}  // namespace velmor::navigation
