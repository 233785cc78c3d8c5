#pragma once

#include <cstddef>
#include <string_view>

namespace velmor::utf8 {

struct CodePoint {
  char32_t value;
  // Bytes the sequence takes; 0 where the bytes at the position are not a
  // well-formed sequence (bad lead or continuation, cut short, overlong,
  // surrogate or beyond U+10FFFF).
  std::size_t length;
};

// The code point whose sequence starts at `pos` (< s.size()).
constexpr CodePoint decode(std::string_view s, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(s[pos]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1Fu, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0Fu, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07u, minimum = 0x10000;
  } else {
    return {0, 0};
  }
  if (s.size() - pos < length) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(s[pos + i]);
    if ((next & 0xC0) != 0x80) return {0, 0};
    value = (value << 6) | (next & 0x3Fu);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0, 0};
  return {value, length};
}

constexpr bool valid(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const CodePoint cp = decode(s, pos);
    if (cp.length == 0) return false;
    pos += cp.length;
  }
  return true;
}

}  // namespace velmor::utf8
