// Compiling any pattern text never crashes; a compiled pattern matches any
// parsed URL without crashing. The input is the pattern, then optionally a
// newline and the address to match.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/urlpattern/urlpattern.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view text = input.substr(0, newline);
  auto pattern = velmor::urlpattern::UrlPattern::compile(text);
  if (!pattern) return 0;
  static const auto fallback = velmor::url::parse("https://a.velmor.ai:8443/p/q?x=1#f");
  if (newline != std::string_view::npos) {
    if (auto url = velmor::url::parse(input.substr(newline + 1))) (void)(*pattern)->matches(*url);
  }
  (void)(*pattern)->matches(*fallback);
  return 0;
}
