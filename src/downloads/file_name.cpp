#include "src/downloads/file_name.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "lib/core/ascii.hpp"
#include "lib/core/utf8.hpp"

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

// Characters a name must not hold: what Windows refuses in a file name, and
// what makes a name show other than it is (or not at all) in a file manager
// or a terminal.
bool replaced(char32_t c) {
  if (c < 0x20 || c == 0x7F) return true;
  if (c < 0x80) return std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos;
  if (c <= 0x9F) return true;  // C1 controls; U+009B starts a terminal's control sequence
  if (c == 0x2028 || c == 0x2029) return true;
  // Noncharacters.
  if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return true;
  // General category Cf (format characters) of Unicode 15, bidirectional
  // controls and zero-width characters among them.
  static constexpr std::array<std::pair<char32_t, char32_t>, 21> format{{
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  }};
  return std::any_of(format.begin(), format.end(),
                     [c](const auto& range) { return c >= range.first && c <= range.second; });
}

// Windows drops a name's trailing dots and spaces without a word; a leading
// space hides where the name begins.
std::string_view trimmed(std::string_view name) {
  const std::size_t first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = name.find_last_not_of(" .");
  if (last == std::string_view::npos || last < first) return {};
  return name.substr(first, last - first + 1);
}

std::size_t measure(std::string_view text, platform::NameUnit unit) {
  if (unit == platform::NameUnit::utf8_bytes) return text.size();
  std::size_t units = 0;
  // An ill-formed sequence reaches Windows as one U+FFFD.
  for (std::size_t pos = 0; pos < text.size();) units += utf8::next(text, pos) >= 0x10000 ? 2U : 1U;
  return units;
}

// The longest start of `text` that ends at a character boundary and
// measures at most `most`.
std::string_view cut(std::string_view text, std::size_t most, platform::NameUnit unit) {
  std::size_t used = 0;
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const char32_t c = utf8::next(text, pos);
    const std::size_t width = unit == platform::NameUnit::utf8_bytes ? pos - at
                                                                     : (c >= 0x10000 ? std::size_t{2} : std::size_t{1});
    if (used + width > most) break;
    used += width;
    end = pos;
  }
  return text.substr(0, end);
}

// The name without its leading dots, and without the spaces before or
// between them, which the plain-name rule would drop to leave a hidden file;
// the default name when nothing else is left.
std::string without_leading_dots(std::string_view name) {
  const std::size_t first = name.find_first_not_of(". ");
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
  std::string replaced_text;
  replaced_text.reserve(component.size());
  for (std::size_t pos = 0; pos < component.size();) {
    const std::size_t at = pos;
    // An ill-formed sequence comes back as U+FFFD and is kept as it was.
    if (replaced(utf8::next(component, pos))) {
      replaced_text.push_back('_');
    } else {
      replaced_text.append(component.substr(at, pos - at));
    }
  }
  const std::string_view name = trimmed(replaced_text);
  if (name.empty()) return std::string(default_file_name);
  std::string out;
  out.reserve(name.size() + 1);
  if (is_reserved_device_name(name)) out.push_back('_');
  out.append(name);
  return out;
}

std::string fitted_file_name(std::string_view stem, std::string_view number, std::string_view suffix,
                             platform::NameRoom room) {
  const std::size_t fixed = measure(number, room.unit) + measure(suffix, room.unit);
  std::string out;
  if (measure(stem, room.unit) + fixed <= room.most) {
    out.append(stem).append(number).append(suffix);
    return out;
  }
  // The stem gives way, so that the extension and the number stay.
  if (fixed < room.most) {
    const std::string_view kept = trimmed(cut(stem, room.most - fixed, room.unit));
    if (!kept.empty()) {
      out.append(kept).append(number).append(suffix);
      return out;
    }
  }
  // An extension too long to leave any of the stem is cut with it.
  const std::size_t number_size = measure(number, room.unit);
  if (number_size < room.most) {
    std::string whole(stem);
    whole.append(suffix);
    const std::string_view kept = trimmed(cut(whole, room.most - number_size, room.unit));
    if (!kept.empty()) {
      out.append(kept).append(number);
      return out;
    }
  }
  // No room at all: the write reports the system's error.
  out.append(stem).append(number).append(suffix);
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
