// Versions come from downloaded update manifests. A text that parses must print
// back to itself, and the order must be a strict total order on what parses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/semver/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Two versions from one input: split at the first newline.
  auto cut = input.find('\n');
  std::string_view first = input.substr(0, cut);
  std::string_view second = cut == std::string_view::npos ? first : input.substr(cut + 1);

  auto a = velmor::semver::parse(first);
  auto b = velmor::semver::parse(second);
  if (a) {
    if (velmor::semver::to_string(*a) != first) std::abort();
    if (velmor::semver::compare(*a, *a) != 0) std::abort();
  } else if (a.error().text.empty()) {
    std::abort();
  }
  if (a && b) {
    auto ab = velmor::semver::compare(*a, *b);
    auto ba = velmor::semver::compare(*b, *a);
    if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();
    // Equal only when identical.
    if ((ab == 0) != (first == second)) std::abort();
  }
  return 0;
}
