#include "lib/urlpattern/urlpattern.hpp"

namespace velmor::urlpattern {

struct UrlPattern::Compiled {};

velmor::Result<std::shared_ptr<const UrlPattern>> UrlPattern::compile(std::string_view constructor_string) {
  return std::shared_ptr<const UrlPattern>(
      new UrlPattern(std::string(constructor_string), std::make_shared<const Compiled>()));
}

bool UrlPattern::matches(const velmor::url::Url&) const { return false; }

}  // namespace velmor::urlpattern
