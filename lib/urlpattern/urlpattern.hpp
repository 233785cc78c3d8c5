#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "lib/core/error.hpp"
#include "lib/url/url.hpp"

namespace velmor::urlpattern {

// A URL pattern compiled from a constructor string of the WHATWG URL Pattern
// standard, with the access-policy adjustments: a host without a port accepts
// only the default port; an absent or empty search or fragment, and an absent,
// empty or "/" path, match anything; user name and password match anything.
// Each component must come out as "*", a fixed text, or "*" before or after a
// fixed text; any other shape (named groups, regexp groups, modifiers, a
// wildcard between texts) is refused when compiling.
class UrlPattern {
 public:
  // The error text is "<kind>: <detail>", e.g. "invalid pattern syntax:
  // pathname \"/(\": unbalanced '(' in a regexp group at offset 1 (pattern ...)".
  static velmor::Result<std::shared_ptr<const UrlPattern>> compile(std::string_view constructor_string);

  // Matches every component of the URL in its canonical (parsed) form.
  bool matches(const velmor::url::Url& url) const;

  // The constructor string as given.
  const std::string& text() const { return text_; }

  struct Compiled;

 private:
  UrlPattern(std::string text, std::shared_ptr<const Compiled> compiled)
      : text_(std::move(text)), compiled_(std::move(compiled)) {}

  std::string text_;
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace velmor::urlpattern
