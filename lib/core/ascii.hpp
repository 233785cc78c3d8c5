#pragma once

#include <algorithm>
#include <concepts>
#include <string>
#include <string_view>

// ASCII classes and case mapping, named as in https://infra.spec.whatwg.org/#ascii-code-point.
// The character tests take any integer type (char, a byte, a code point, an
// end-of-input marker), so no value outside ASCII is narrowed into it first.
namespace velmor {

template <std::integral C>
constexpr bool is_ascii_digit(C c) {
  return c >= '0' && c <= '9';
}

template <std::integral C>
constexpr bool is_ascii_upper_alpha(C c) {
  return c >= 'A' && c <= 'Z';
}

template <std::integral C>
constexpr bool is_ascii_lower_alpha(C c) {
  return c >= 'a' && c <= 'z';
}

template <std::integral C>
constexpr bool is_ascii_alpha(C c) {
  return is_ascii_upper_alpha(c) || is_ascii_lower_alpha(c);
}

template <std::integral C>
constexpr bool is_ascii_alphanumeric(C c) {
  return is_ascii_digit(c) || is_ascii_alpha(c);
}

template <std::integral C>
constexpr bool is_ascii_hex_digit(C c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

template <std::integral C>
constexpr C ascii_lower(C c) {
  return is_ascii_upper_alpha(c) ? static_cast<C>(c + ('a' - 'A')) : c;
}

template <std::integral C>
constexpr C ascii_upper(C c) {
  return is_ascii_lower_alpha(c) ? static_cast<C>(c - ('a' - 'A')) : c;
}

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

inline std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// https://infra.spec.whatwg.org/#ascii-case-insensitive
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace velmor
