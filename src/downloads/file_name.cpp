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
  for (const char c : component) out.push_back(c == ':' || c == '\0' ? '_' : c);
  return out;
}

std::string safe_name(std::string_view name) {
  const auto last = last_component(name);
  return std::string(last ? *last : default_file_name);
}

std::string address_file_name(const url::Url& address) {
  const std::string path = address.pathname();
  if (address.has_opaque_path() || !path.starts_with('/')) return std::string(default_file_name);
  std::string segment = path.substr(path.rfind('/') + 1);
  if (segment.empty()) return std::string(default_file_name);
  return segment;
}

}  // namespace velmor::downloads
