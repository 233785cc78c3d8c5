#include "src/downloads/file_name.hpp"

#include <array>

#include "lib/core/ascii.hpp"

namespace velmor::downloads {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Position after the next component starting at `at` (separators before it skipped).
std::size_t skip_component(std::string_view s, std::size_t at) {
  while (at < s.size() && is_separator(s[at])) ++at;
  while (at < s.size() && !is_separator(s[at])) ++at;
  return at;
}

// Length of the prefix that names a drive, share or device rather than a component.
std::size_t prefix_length(std::string_view s) {
  if (s.size() >= 2 && is_separator(s[0]) && is_separator(s[1])) {
    if (s.size() >= 4 && (s[2] == '?' || s[2] == '.') && is_separator(s[3])) {
      std::size_t end = skip_component(s, 4);
      const std::string_view first = s.substr(4, end - 4);
      // \\?\UNC\server\share
      if (s[2] == '?' && (first == "UNC" || first == "unc")) end = skip_component(s, skip_component(s, end));
      return end;
    }
    // \\server\share
    return skip_component(s, skip_component(s, 2));
  }
  if (s.size() >= 2 && is_ascii_alpha(s[0]) && s[1] == ':') return 2;
  return 0;
}

bool is_reserved_device_name(std::string_view component) {
  // Windows reads the part before the first dot, trailing blanks dropped.
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string upper = ascii_upper(base);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" || upper == "CONOUT$") {
    return true;
  }
  if (upper.size() >= 4 && (upper.starts_with("COM") || upper.starts_with("LPT"))) {
    const std::string_view digit = std::string_view(upper).substr(3);
    if (digit.size() == 1 && is_ascii_digit(digit[0])) return true;
    // Superscript one, two and three count as digits too.
    if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3") return true;
  }
  return false;
}

// The length of the bidirectional control at the start of `s` (UTF-8), or 0.
std::size_t bidi_control_length(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() >= 2 && byte(0) == 0xD8 && byte(1) == 0x9C) return 2;  // U+061C
  if (s.size() < 3 || byte(0) != 0xE2) return 0;
  const unsigned char second = byte(1);
  const unsigned char third = byte(2);
  if (second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE))) return 3;
  if (second == 0x81 && third >= 0xA6 && third <= 0xA9) return 3;
  return 0;
}

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// The name without its leading dots; the default name when nothing else is left.
std::string without_leading_dots(std::string_view name) {
  const std::size_t first = name.find_first_not_of('.');
  if (first == std::string_view::npos) return std::string(default_file_name);
  return std::string(name.substr(first));
}

}  // namespace

std::optional<std::string_view> last_component(std::string_view name) {
  const std::string_view rest = name.substr(prefix_length(name));
  std::optional<std::string_view> last;
  std::size_t at = 0;
  while (at < rest.size()) {
    const std::size_t end = skip_component(rest, at);
    std::size_t begin = at;
    while (begin < end && is_separator(rest[begin])) ++begin;
    const std::string_view component = rest.substr(begin, end - begin);
    if (!component.empty() && component != ".") last = component;
    at = end;
  }
  if (last && *last == "..") return std::nullopt;
  return last;
}

std::string plain_file_name(std::string_view component) {
  std::string out;
  out.reserve(component.size() + 1);
  if (is_reserved_device_name(component)) out.push_back('_');
  for (std::size_t i = 0; i < component.size();) {
    if (const std::size_t bidi = bidi_control_length(component.substr(i)); bidi != 0) {
      out.push_back('_');
      i += bidi;
      continue;
    }
    const char c = component[i++];
    out.push_back(c == ':' || is_control(c) ? '_' : c);
  }
  return out;
}

std::string safe_name(std::string_view name) {
  const auto last = last_component(name);
  return last ? without_leading_dots(*last) : std::string(default_file_name);
}

std::string address_file_name(const url::Url& address) {
  const std::string path = address.pathname();
  if (address.has_opaque_path() || !path.starts_with('/')) return std::string(default_file_name);
  return without_leading_dots(std::string_view(path).substr(path.rfind('/') + 1));
}

}  // namespace velmor::downloads
