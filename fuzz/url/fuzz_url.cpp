// Every URL the parser accepts must serialise to a text that parses back to
// the same record, with or without a base.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/url/url.hpp"

namespace {

void check_round_trip(const velmor::url::Url& url) {
  const std::string href = url.href();
  auto again = velmor::url::parse(href);
  if (!again || !(*again == url)) std::abort();
  if (again->href() != href) std::abort();
  // Exercise the remaining accessors for sanitizer coverage.
  (void)url.origin();
  (void)url.pathname();
  (void)url.href_without_fragment();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const velmor::url::Url bases[] = {
      *velmor::url::parse("https://velmor.ai/chat/123?x=1#y"),
      *velmor::url::parse("file:///C:/dir/file"),
      *velmor::url::parse("foo://host/a/b?q"),
      *velmor::url::parse("sc:opaque?q"),
  };
  if (auto url = velmor::url::parse(input)) check_round_trip(*url);
  for (const auto& base : bases)
    if (auto url = velmor::url::parse(input, &base)) check_round_trip(*url);
  return 0;
}
