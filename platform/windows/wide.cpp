/*
 * Converts between UTF-8 and UTF-16 by hand. from_utf8 decodes code points with utf8::next and
 * splits those above U+FFFF into surrogate pairs. decode walks UTF-16 units, joins valid pairs and
 * re-encodes them as UTF-8. to_utf8 replaces unpaired surrogates with U+FFFD, while to_utf8_strict
 * gives up at the first one.
 */
#include "platform/windows/wide.hpp"

#include "lib/core/utf8.hpp"

namespace velmor::platform::wide {
namespace {

void append_utf16(std::wstring& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<wchar_t>(c));
    return;
  }
  // Subtracting 0x10000 leaves 20 bits to split across the pair: U+1F600 gives 0xF600, so the
  // units are 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
  c -= 0x10000;
  out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
  out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool high_surrogate(wchar_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low_surrogate(wchar_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes `text`; false at the first unpaired surrogate when `strict`.
bool decode(std::wstring_view text, std::string& out, bool strict) {
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t u = text[i];
    // A high surrogate at the end, or one not followed by a low surrogate, falls through to the
    // unpaired branch.
    if (high_surrogate(u) && i + 1 < text.size() && low_surrogate(text[i + 1])) {
      const char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
      append_utf8(out, c);
      ++i;
    } else if (high_surrogate(u) || low_surrogate(u)) {
      if (strict) return false;
      append_utf8(out, utf8::replacement_character);
    } else {
      append_utf8(out, static_cast<char32_t>(u));
    }
  }
  return true;
}

}  // namespace

std::wstring from_utf8(std::string_view text) {
  std::wstring out;
  // Each UTF-8 byte yields at most one UTF-16 unit, so the byte count is always enough room.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) append_utf16(out, utf8::next(text, pos));
  return out;
}

Result<std::wstring> name_from_utf8(std::string_view text) {
  // NUL is checked first, so a name holding it gets nul_in_name even when it is also ill-formed.
  if (text.find('\0') != std::string_view::npos) return fail(std::string(nul_in_name));
  if (!utf8::valid(text)) return fail("the name is not valid UTF-8");
  return from_utf8(text);
}

std::string to_utf8(std::wstring_view text) {
  std::string out;
  decode(text, out, false);
  return out;
}

std::optional<std::string> to_utf8_strict(std::wstring_view text) {
  std::string out;
  if (!decode(text, out, true)) return std::nullopt;
  return out;
}

}  // namespace velmor::platform::wide
