#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmor::urlpattern {

// Decodes the code point at s[i] and moves i past it. An ill-formed sequence
// (bad continuation, overlong form, surrogate, beyond U+10FFFF, cut short)
// yields U+FFFD and moves past its longest valid prefix, so no ill-formed
// input can pass for an ASCII character.
inline std::uint32_t decode_utf8(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) {
    ++i;
    return b;
  }
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  std::uint32_t cp = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    cp = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    cp = b & 0x0Fu;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    cp = b & 0x07u;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      i += k;
      return 0xFFFD;
    }
    const unsigned char n = byte(i + k);
    if (n < (k == 1 ? lo : 0x80) || n > (k == 1 ? hi : 0xBF)) {
      i += k;
      return 0xFFFD;
    }
    cp = (cp << 6) | (n & 0x3Fu);
  }
  i += len;
  return cp;
}

}  // namespace velmor::urlpattern
