#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmor::utf8 {

inline constexpr char32_t replacement_character = U'\uFFFD';

struct CodePoint {
  char32_t value;
  // Bytes the sequence takes; 0 where the bytes at the position are not a
  // well-formed sequence (bad lead or continuation, cut short, overlong,
  // surrogate or beyond U+10FFFF).
  std::size_t length;
};

namespace detail {

struct Scan {
  char32_t value;
  // The whole sequence when well-formed, else its maximal subpart: the longest
  // prefix that some well-formed sequence starts with, at least one byte.
  std::size_t length;
  bool well_formed;
};

// Table 3-7 of the Unicode standard (well-formed UTF-8 byte sequences): the
// second byte's range depends on the lead, which is what rules out overlong
// forms, surrogates and values beyond U+10FFFF.
constexpr Scan scan(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[pos + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t value = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {replacement_character, 1, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (pos + k >= s.size()) return {replacement_character, k, false};
    const unsigned char next = byte(k);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return {replacement_character, k, false};
    value = (value << 6) | (next & 0x3Fu);
  }
  return {value, length, true};
}

}  // namespace detail

// The code point whose sequence starts at `pos` (< s.size()).
constexpr CodePoint decode(std::string_view s, std::size_t pos) {
  const detail::Scan found = detail::scan(s, pos);
  if (!found.well_formed) return {0, 0};
  return {found.value, found.length};
}

// The code point at `pos` (< s.size()), moving `pos` past it. An ill-formed
// sequence gives U+FFFD and moves past its maximal subpart, the rule of
// repair_maximal_subparts, so no ill-formed input can pass for an ASCII character.
constexpr char32_t next(std::string_view s, std::size_t& pos) {
  const detail::Scan found = detail::scan(s, pos);
  pos += found.length;
  return found.value;
}

constexpr bool valid(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const detail::Scan found = detail::scan(s, pos);
    if (!found.well_formed) return false;
    pos += found.length;
  }
  return true;
}

// The text with one U+FFFD for each maximal subpart of an ill-formed sequence,
// the "substitution of maximal subparts" practice of the Unicode standard
// (chapter 3.9) that the WHATWG Encoding standard's UTF-8 decoder follows:
// "a\xE2\x82" + "b" gives "a\uFFFDb", "\xC0\xAF" two U+FFFD.
inline std::string repair_maximal_subparts(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const detail::Scan found = detail::scan(s, pos);
    if (found.well_formed) {
      out.append(s.substr(pos, found.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    pos += found.length;
  }
  return out;
}

}  // namespace velmor::utf8
