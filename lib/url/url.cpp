#include "lib/url/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "lib/core/ascii.hpp"
#include "lib/core/try.hpp"
#include "lib/core/utf8.hpp"

namespace velmor::url {

namespace {

constexpr int kEof = -1;

int hex_value(int c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// https://url.spec.whatwg.org/#c0-control-percent-encode-set
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
// https://url.spec.whatwg.org/#fragment-percent-encode-set
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
// https://url.spec.whatwg.org/#query-percent-encode-set
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
// https://url.spec.whatwg.org/#special-query-percent-encode-set
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
// https://url.spec.whatwg.org/#path-percent-encode-set
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
// https://url.spec.whatwg.org/#userinfo-percent-encode-set
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}
// https://url.spec.whatwg.org/#component-percent-encode-set
bool in_component_set(unsigned char c) { return in_userinfo_set(c) || (c >= '$' && c <= '&') || c == '+' || c == ','; }

bool in_set(unsigned char c, EncodeSet set) {
  switch (set) {
    case EncodeSet::c0_control: return in_c0_control_set(c);
    case EncodeSet::fragment: return in_fragment_set(c);
    case EncodeSet::query: return in_query_set(c);
    case EncodeSet::special_query: return in_special_query_set(c);
    case EncodeSet::path: return in_path_set(c);
    case EncodeSet::userinfo: return in_userinfo_set(c);
    case EncodeSet::component: return in_component_set(c);
  }
  return true;
}

// https://url.spec.whatwg.org/#percent-encode, for a byte in the set.
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_set(c, set)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  } else {
    out += static_cast<char>(c);
  }
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  for (char c : text) append_encoded(out, static_cast<unsigned char>(c), set);
}

// https://url.spec.whatwg.org/#windows-drive-letter, with the normalized form and "starts with a
// Windows drive letter" that the same section defines.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// The single-dot and double-dot URL path segments of the URL Standard.
bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

// https://url.spec.whatwg.org/#forbidden-host-code-point
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}
// https://url.spec.whatwg.org/#forbidden-domain-code-point
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// https://infra.spec.whatwg.org/#strictly-split on U+002E (.).
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// https://url.spec.whatwg.org/#concept-ipv4-number-parser
// Values are capped above 2^32 so that long inputs cannot overflow; every
// capped value fails later range checks anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  // The radix comes from a "0x"/"0X" or "0" prefix.
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // A prefix alone is zero.
  if (input.empty()) return 0;
  // Any code point that is not a digit of the radix is a failure.
  constexpr std::uint64_t kCap = (std::uint64_t{1} << 33);
  std::uint64_t value = 0;
  for (char ch : input) {
    int digit = -1;
    if (radix == 16 && is_ascii_hex_digit(ch)) digit = hex_value(ch);
    if (radix == 10 && is_ascii_digit(ch)) digit = ch - '0';
    if (radix == 8 && ch >= '0' && ch <= '7') digit = ch - '0';
    if (digit < 0) return std::nullopt;
    value = std::min(kCap, value * radix + static_cast<std::uint64_t>(digit));
  }
  return value;
}

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input) {
  auto parts = split_dots(input);
  // One trailing empty part is dropped; an input that is only that is no number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  // A last part of ASCII digits only is a number.
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); })) return true;
  // So is a last part that the IPv4 number parser takes (hex or octal).
  return parse_ipv4_number(last).has_value();
}

// https://url.spec.whatwg.org/#concept-ipv4-parser
Result<std::uint32_t> parse_ipv4(std::string_view input) {
  // Split on ".", dropping one trailing empty part.
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid URL: IPv4-too-many-parts");
  // Every part must be an IPv4 number.
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail("invalid URL: IPv4-non-numeric-part");
    numbers.push_back(*n);
  }
  // Each number but the last is one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail("invalid URL: IPv4-out-of-range-part");
  // The last number fills the bytes that are left: it must be below 256^(5 - count).
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("invalid URL: IPv4-out-of-range-part");
  // The earlier numbers are the high bytes, in order.
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

// https://url.spec.whatwg.org/#concept-ipv4-serializer
std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out += '.';
  }
  return out;
}

// https://url.spec.whatwg.org/#concept-ipv6-parser
Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t p) -> int { return p < input.size() ? static_cast<unsigned char>(input[p]) : kEof; };
  const auto bad = [](const char* why) { return fail(std::string("invalid URL: ") + why); };
  // A leading ":" must be the start of a "::" compression.
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return bad("IPv6-invalid-compression");
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != kEof) {
    if (piece_index == 8) return bad("IPv6-too-many-pieces");
    // A ":" here starts a compression; only one is allowed.
    if (at(pointer) == ':') {
      if (compress) return bad("IPv6-multiple-compression");
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    // Up to four hex digits.
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex_digit(at(pointer))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(at(pointer)));
      ++pointer;
      ++length;
    }
    // An embedded IPv4 address: the digits read so far start it again.
    if (at(pointer) == '.') {
      if (length == 0) return bad("IPv4-in-IPv6-invalid-code-point");
      pointer -= length;
      if (piece_index > 6) return bad("IPv4-in-IPv6-too-many-pieces");
      int numbers_seen = 0;
      while (at(pointer) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4)
            ++pointer;
          else
            return bad("IPv4-in-IPv6-invalid-code-point");
        }
        if (!is_ascii_digit(at(pointer))) return bad("IPv4-in-IPv6-invalid-code-point");
        while (is_ascii_digit(at(pointer))) {
          const auto number = static_cast<unsigned>(at(pointer) - '0');
          if (!ipv4_piece)
            ipv4_piece = number;
          else if (*ipv4_piece == 0)
            return bad("IPv4-in-IPv6-invalid-code-point");
          else
            ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return bad("IPv4-in-IPv6-out-of-range-part");
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return bad("IPv4-in-IPv6-too-few-parts");
      break;
    }
    // A ":" separator may not end the input; nothing else may follow a piece.
    if (at(pointer) == ':') {
      ++pointer;
      if (at(pointer) == kEof) return bad("IPv6-invalid-code-point");
    } else if (at(pointer) != kEof) {
      return bad("IPv6-invalid-code-point");
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // The pieces after the compression move to the end.
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Without a compression all eight pieces must be given.
    return bad("IPv6-too-few-pieces");
  }
  return address;
}

// https://url.spec.whatwg.org/#concept-ipv6-serializer
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  std::optional<std::size_t> compress;
  std::size_t best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_len = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    unsigned v = address[i];
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// The UTS #46 processing that domain to ASCII runs,
// https://www.unicode.org/reports/tr46/#ToASCII, with CheckBidi, CheckJoiners
// and Nontransitional_Processing; UseSTD3ASCIIRules stays off.
const UIDNA* uts46() {
  // Immutable after creation and safe to share between threads; kept for the
  // life of the process.
  static const UIDNA* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

struct ParsedHost {
  HostKind kind = HostKind::none;
  std::string text;
};

// https://url.spec.whatwg.org/#concept-opaque-host-parser
Result<std::string> parse_opaque_host(std::string_view input) {
  // A forbidden host code point fails; bad escapes are only validation errors.
  for (char c : input)
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
      return fail("invalid URL: host-invalid-code-point");
  std::string out;
  append_encoded(out, input, EncodeSet::c0_control);
  return out;
}

// https://url.spec.whatwg.org/#concept-host-parser, giving the host as
// https://url.spec.whatwg.org/#concept-host-serializer writes it.
Result<ParsedHost> parse_host_impl(std::string_view input, bool is_opaque) {
  // An input that starts with "[" must end with "]" and hold an IPv6 address.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return fail("invalid URL: IPv6-unclosed");
    VELMOR_TRY(address, parse_ipv6(input.substr(1, input.size() - 2)));
    return ParsedHost{HostKind::ipv6, serialize_ipv6(address)};
  }
  // A host of a URL that is not special is opaque.
  if (is_opaque) {
    VELMOR_TRY(opaque, parse_opaque_host(input));
    return ParsedHost{opaque.empty() ? HostKind::empty : HostKind::opaque, std::move(opaque)};
  }
  // The domain is the percent-decoded input read as UTF-8, ill-formed bytes
  // as U+FFFD.
  const std::string domain = utf8::repair_maximal_subparts(percent_decode(input));
  // Domain to ASCII, not strict.
  VELMOR_TRY(ascii, domain_to_ascii(domain));
  // A domain that ends in a number is an IPv4 address or a failure.
  if (ends_in_a_number(ascii)) {
    VELMOR_TRY(v4, parse_ipv4(ascii));
    return ParsedHost{HostKind::ipv4, serialize_ipv4(v4)};
  }
  return ParsedHost{HostKind::domain, std::move(ascii)};
}

}  // namespace

// https://url.spec.whatwg.org/#string-percent-encode-after-encoding, with UTF-8.
std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  append_encoded(out, text, set);
  return out;
}

// https://url.spec.whatwg.org/#percent-decode
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1]) && is_ascii_hex_digit(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// https://url.spec.whatwg.org/#concept-domain-to-ascii with beStrict false, through
// https://www.unicode.org/reports/tr46/#ToASCII.
Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  // Plain ASCII without an "xn--" label maps by lower-casing alone under
  // UseSTD3ASCIIRules=false, so ICU is needed only for the rest.
  bool simple = true;
  for (std::size_t i = 0; i < domain.size() && simple; ++i) {
    const auto c = static_cast<unsigned char>(domain[i]);
    if (c >= 0x80) simple = false;
    if ((i == 0 || domain[i - 1] == '.') && domain.size() - i >= 4 && ascii_iequals(domain.substr(i, 4), "xn--"))
      simple = false;
  }
  if (simple) {
    result.reserve(domain.size());
    for (char c : domain) result += ascii_lower(c);
  } else {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return fail("invalid URL: domain-to-ASCII");
    if (domain.size() > 0x7FFFFFF) return fail("invalid URL: domain-to-ASCII");
    std::string out(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                               static_cast<int32_t>(out.size()), &info, &status);
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        out.assign(static_cast<std::size_t>(n) + 1, '\0');
        continue;
      }
      if (U_FAILURE(status)) return fail("invalid URL: domain-to-ASCII");
      // CheckHyphens=false and VerifyDnsLength=false: those findings do not count.
      constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
      if ((info.errors & ~kIgnored) != 0) return fail("invalid URL: domain-to-ASCII");
      out.resize(static_cast<std::size_t>(n));
      result = std::move(out);
      break;
    }
  }
  // An empty result is a failure.
  if (result.empty()) return fail("invalid URL: domain-to-ASCII");
  // So is a forbidden domain code point in the result.
  for (char c : result)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
      return fail("invalid URL: domain-invalid-code-point");
  return result;
}

// https://url.spec.whatwg.org/#concept-host-parser with the host serialised,
// https://url.spec.whatwg.org/#concept-host-serializer.
Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!is_opaque && input.empty()) return fail("invalid URL: host-missing");
  VELMOR_TRY(host, parse_host_impl(input, is_opaque));
  return std::move(host.text);
}

// https://url.spec.whatwg.org/#default-port
std::optional<std::uint16_t> default_port_for(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// https://url.spec.whatwg.org/#special-scheme
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  hostname,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// https://url.spec.whatwg.org/#concept-basic-url-parser
// Each case of run() is the parser state of the same name. The input is
// walked byte by byte: every code point outside ASCII is percent-encoded
// byte-wise by every encode set, so this gives the same result as walking
// code points.
class Parser {
 public:
  Parser(std::string_view input, const Url* base, Url& url, std::optional<State> state_override)
      : base_(base), url_(url), override_(state_override) {
    if (!state_override) {
      // Leading and trailing C0 controls and spaces go.
      std::size_t begin = 0, end = input.size();
      while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
      while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
      input = input.substr(begin, end - begin);
    }
    // Every ASCII tab or newline goes.
    input_.reserve(input.size());
    bool non_ascii = false;
    for (char c : input) {
      if (c == '\t' || c == '\n' || c == '\r') continue;
      if (static_cast<unsigned char>(c) >= 0x80) non_ascii = true;
      input_ += c;
    }
    // The standard works on scalar values: ill-formed UTF-8 becomes U+FFFD
    // first, so the byte-wise steps see the text a browser would.
    if (non_ascii) input_ = utf8::repair_maximal_subparts(input_);
  }

  Result<void> run();

 private:
  int at(std::ptrdiff_t p) const {
    return p >= 0 && static_cast<std::size_t>(p) < input_.size()
               ? static_cast<unsigned char>(input_[static_cast<std::size_t>(p)])
               : kEof;
  }
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }
  std::string_view from_pointer() const {
    const auto here = static_cast<std::size_t>(pointer_);
    return here < input_.size() ? std::string_view(input_).substr(here) : std::string_view();
  }
  bool special() const { return is_special_scheme(url_.scheme_); }
  bool includes_credentials() const { return !url_.username_.empty() || !url_.password_.empty(); }

  // https://url.spec.whatwg.org/#shorten-a-urls-path
  void shorten_path() {
    // A file URL's lone normalized drive letter is never removed.
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  void set_host(ParsedHost host) {
    url_.host_kind_ = host.kind;
    url_.host_ = std::move(host.text);
  }

  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.host_kind_ = base_->host_kind_;
    url_.port_ = base_->port_;
  }

  static Result<void> failure(const char* why) { return fail(std::string("invalid URL: ") + why); }

  const Url* base_;
  Url& url_;
  std::optional<State> override_;
  std::string input_;
  std::ptrdiff_t pointer_ = 0;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

Result<void> Parser::run() {
  State state = override_ ? *override_ : State::scheme_start;
  // An empty query or fragment, then its state.
  const auto begin_query = [&] {
    url_.query_ = std::string();
    state = State::query;
  };
  const auto begin_fragment = [&] {
    url_.fragment_ = std::string();
    state = State::fragment;
  };
  for (pointer_ = 0;; ++pointer_) {
    const int c = at(pointer_);
    switch (state) {
      // https://url.spec.whatwg.org/#scheme-start-state
      case State::scheme_start:
        // An ASCII alpha starts the scheme, lower-cased.
        if (is_ascii_alpha(c)) {
          buffer_ += ascii_lower(static_cast<char>(c));
          state = State::scheme;
        } else if (!override_) {
          // Anything else, without a state override, is an input with no scheme.
          state = State::no_scheme;
          --pointer_;
        } else {
          return failure("invalid-scheme");
        }
        break;

      // https://url.spec.whatwg.org/#scheme-state
      case State::scheme:
        // An ASCII alphanumeric, "+", "-" or "." is part of the scheme.
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          // With a state override, a scheme change may not cross specialness.
          if (override_) {
            if (special() != is_special_scheme(buffer_)) return {};
            if ((includes_credentials() || url_.port_) && buffer_ == "file") return {};
            if (url_.scheme_ == "file" && url_.host_kind_ == HostKind::empty) return {};
          }
          url_.scheme_ = std::move(buffer_);
          buffer_.clear();
          // With a state override, a port that is now the default goes, and that is all.
          if (override_) {
            if (url_.port_ && url_.port_ == default_port_for(url_.scheme_)) url_.port_.reset();
            return {};
          }
          if (url_.scheme_ == "file") {
            state = State::file;
          } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            // Special, with a base of the same scheme: relative or an authority.
            state = State::special_relative_or_authority;
          } else if (special()) {
            state = State::special_authority_slashes;
          } else if (remaining().starts_with('/')) {
            state = State::path_or_authority;
            ++pointer_;
          } else {
            // Not special and no "/" after the colon: an opaque path.
            url_.opaque_path_ = true;
            url_.opaque_path_text_.clear();
            state = State::opaque_path;
          }
        } else if (!override_) {
          // Start over as a schemeless input.
          buffer_.clear();
          state = State::no_scheme;
          pointer_ = -1;
        } else {
          return failure("invalid-scheme");
        }
        break;

      // https://url.spec.whatwg.org/#no-scheme-state
      case State::no_scheme:
        // Without a base, or with an opaque-path base and no "#" here: failure.
        if (base_ == nullptr || (base_->opaque_path_ && c != '#')) return failure("missing-scheme-non-relative-URL");
        if (base_->opaque_path_ && c == '#') {
          // Only a fragment can be added to an opaque-path base.
          url_.scheme_ = base_->scheme_;
          url_.opaque_path_ = true;
          url_.opaque_path_text_ = base_->opaque_path_text_;
          url_.query_ = base_->query_;
          begin_fragment();
        } else if (base_->scheme_ != "file") {
          state = State::relative;
          --pointer_;
        } else {
          state = State::file;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#special-relative-or-authority-state
      case State::special_relative_or_authority:
        if (c == '/' && remaining().starts_with('/')) {
          state = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          state = State::relative;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#path-or-authority-state
      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#relative-state
      case State::relative:
        url_.scheme_ = base_->scheme_;
        if (c == '/') {
          state = State::relative_slash;
        } else if (special() && c == '\\') {
          state = State::relative_slash;
        } else {
          // Take base's authority, path and query.
          copy_authority_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            begin_query();
          } else if (c == '#') {
            begin_fragment();
          } else if (c != kEof) {
            url_.query_.reset();
            shorten_path();
            state = State::path;
            --pointer_;
          }
        }
        break;

      // https://url.spec.whatwg.org/#relative-slash-state
      case State::relative_slash:
        // Special: "/" or "\" starts the authority.
        if (special() && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          // Take base's authority, keep going with the path.
          copy_authority_from_base();
          state = State::path;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#special-authority-slashes-state
      case State::special_authority_slashes:
        if (c == '/' && remaining().starts_with('/')) {
          state = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          state = State::special_authority_ignore_slashes;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#authority-state
      case State::authority:
        if (c == '@') {
          // A second "@" becomes part of the user information.
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          // The buffer splits into user name and password at the first ":".
          for (char b : buffer_) {
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            append_encoded(password_token_seen_ ? url_.password_ : url_.username_, static_cast<unsigned char>(b),
                           EncodeSet::userinfo);
          }
          buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          // An "@" with nothing after it: host-missing.
          if (at_sign_seen_ && buffer_.empty()) return failure("host-missing");
          // Go back to the start of the host.
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state = State::host;
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;

      // https://url.spec.whatwg.org/#host-state
      case State::host:
      // https://url.spec.whatwg.org/#hostname-state
      case State::hostname:
        if (override_ && url_.scheme_ == "file") {
          --pointer_;
          state = State::file_host;
        } else if (c == ':' && !inside_brackets_) {
          // A port follows.
          if (buffer_.empty()) return failure("host-missing");
          if (override_ == State::hostname) return failure("host-invalid-code-point");
          VELMOR_TRY(host, parse_host_impl(buffer_, !special()));
          set_host(std::move(host));
          buffer_.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          // The host ends here.
          --pointer_;
          if (special() && buffer_.empty()) return failure("host-missing");
          if (override_ && buffer_.empty() && (includes_credentials() || url_.port_)) return {};
          VELMOR_TRY(host, parse_host_impl(buffer_, !special()));
          set_host(std::move(host));
          buffer_.clear();
          state = State::path_start;
          if (override_) return {};
        } else {
          // Brackets are tracked so that an IPv6 ":" does not start the port.
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_ += static_cast<char>(c);
        }
        break;

      // https://url.spec.whatwg.org/#port-state
      case State::port:
        if (is_ascii_digit(c)) {
          buffer_ += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\') || override_) {
          // A non-empty buffer is the port; the default port is dropped.
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return failure("port-out-of-range");
            }
            const auto value = static_cast<std::uint16_t>(port);
            if (default_port_for(url_.scheme_) == value)
              url_.port_.reset();
            else
              url_.port_ = value;
            buffer_.clear();
          } else if (override_) {
            return failure("port-invalid");
          }
          if (override_) return {};
          state = State::path_start;
          --pointer_;
        } else {
          return failure("port-invalid");
        }
        break;

      // https://url.spec.whatwg.org/#file-state
      case State::file:
        // The scheme is "file" and the host empty, until something says otherwise.
        url_.scheme_ = "file";
        url_.host_.clear();
        url_.host_kind_ = HostKind::empty;
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          // Relative to a file base.
          url_.host_ = base_->host_;
          url_.host_kind_ = base_->host_kind_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            begin_query();
          } else if (c == '#') {
            begin_fragment();
          } else if (c != kEof) {
            url_.query_.reset();
            // A drive letter replaces the base path instead of joining it.
            if (!starts_with_windows_drive_letter(from_pointer()))
              shorten_path();
            else
              url_.path_.clear();
            state = State::path;
            --pointer_;
          }
        } else {
          state = State::path;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#file-slash-state
      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          // Keep the base's host, and its drive letter unless the input names one.
          if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            url_.host_kind_ = base_->host_kind_;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_.empty() &&
                is_normalized_windows_drive_letter(base_->path_[0]))
              url_.path_.push_back(base_->path_[0]);
          }
          state = State::path;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#file-host-state
      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (!override_ && is_windows_drive_letter(buffer_)) {
            // A drive letter is not a host; the path state takes the buffer.
            state = State::path;
          } else if (buffer_.empty()) {
            url_.host_.clear();
            url_.host_kind_ = HostKind::empty;
            if (override_) return {};
            state = State::path_start;
          } else {
            // "localhost" is the empty host.
            VELMOR_TRY(host, parse_host_impl(buffer_, !special()));
            if (host.text == "localhost") host = ParsedHost{HostKind::empty, std::string()};
            set_host(std::move(host));
            if (override_) return {};
            buffer_.clear();
            state = State::path_start;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;

      // https://url.spec.whatwg.org/#path-start-state
      case State::path_start:
        if (special()) {
          state = State::path;
          if (c != '/' && c != '\\') --pointer_;
        } else if (!override_ && c == '?') {
          begin_query();
        } else if (!override_ && c == '#') {
          begin_fragment();
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --pointer_;
        } else if (override_ && url_.host_kind_ == HostKind::none) {
          // A path set on a URL without a host is one empty segment.
          url_.path_.emplace_back();
        }
        break;

      // https://url.spec.whatwg.org/#path-state
      case State::path: {
        const bool slash = c == '/' || (special() && c == '\\');
        if (c == kEof || slash || (!override_ && (c == '?' || c == '#'))) {
          // ".." removes the last segment; a trailing one leaves an empty segment.
          if (is_double_dot(buffer_)) {
            shorten_path();
            if (!slash) url_.path_.emplace_back();
          } else if (is_single_dot(buffer_)) {
            // "." adds nothing, unless it ends the path.
            if (!slash) url_.path_.emplace_back();
          } else {
            // The first segment of a file path normalises a drive letter.
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
            url_.path_.push_back(std::move(buffer_));
          }
          buffer_.clear();
          if (c == '?') {
            begin_query();
          } else if (c == '#') {
            begin_fragment();
          }
        } else {
          // UTF-8 percent-encode c using the path percent-encode set.
          append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::path);
        }
        break;
      }

      // https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
      case State::opaque_path:
        if (c == '?') {
          begin_query();
        } else if (c == '#') {
          begin_fragment();
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded, so that the
          // serialisation keeps it when those are removed.
          const auto rest = remaining();
          if (rest.starts_with('?') || rest.starts_with('#'))
            url_.opaque_path_text_ += "%20";
          else
            url_.opaque_path_text_ += ' ';
        } else if (c != kEof) {
          append_encoded(url_.opaque_path_text_, static_cast<unsigned char>(c), EncodeSet::c0_control);
        }
        break;

      // https://url.spec.whatwg.org/#query-state
      case State::query:
        if ((!override_ && c == '#') || c == kEof) {
          // The buffer is encoded with the (special-)query set.
          append_encoded(*url_.query_, buffer_, special() ? EncodeSet::special_query : EncodeSet::query);
          buffer_.clear();
          if (c == '#') {
            begin_fragment();
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;

      // https://url.spec.whatwg.org/#fragment-state
      case State::fragment:
        if (c != kEof) append_encoded(*url_.fragment_, static_cast<unsigned char>(c), EncodeSet::fragment);
        break;
    }
    if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
  }
  return {};
}

// https://url.spec.whatwg.org/#concept-basic-url-parser
Result<Url> parse(std::string_view input, const Url* base) {
  Url url;
  Parser parser(input, base, url, std::nullopt);
  VELMOR_TRY_VOID(parser.run());
  return url;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-pathname
Result<std::string> canonicalize_pathname(std::string_view value) {
  // A path on its own, as a special URL would hold it; a value that does not
  // start with "/" is parsed behind "/-" and the two bytes removed again.
  if (value.empty()) return std::string();
  const bool leading_slash = value.front() == '/';
  std::string modified = leading_slash ? std::string() : std::string("/-");
  modified += value;
  Url dummy;
  dummy.scheme_ = "https";
  dummy.host_ = "dummy.invalid";
  dummy.host_kind_ = HostKind::domain;
  Parser parser(modified, nullptr, dummy, State::path_start);
  VELMOR_TRY_VOID(parser.run());
  std::string out = dummy.pathname();
  if (!leading_slash) out.erase(0, 2);
  return out;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-port
Result<std::optional<std::uint16_t>> canonicalize_port(std::string_view value, std::string_view scheme) {
  Url dummy;
  dummy.scheme_ = std::string(scheme);
  Parser parser(value, nullptr, dummy, State::port);
  VELMOR_TRY_VOID(parser.run());
  return dummy.port_;
}

std::optional<std::string> Url::host() const {
  if (host_kind_ == HostKind::none) return std::nullopt;
  return host_;
}

std::string Url::pathname() const {
  if (opaque_path_) return opaque_path_text_;
  std::string out;
  for (const auto& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

// https://url.spec.whatwg.org/#concept-url-serializer with exclude fragment set.
std::string Url::href_without_fragment() const {
  std::string out = scheme_ + ':';
  // An authority when the host is not null.
  if (host_kind_ != HostKind::none) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ':' + password_;
      out += '@';
    }
    out += host_;
    if (port_) out += ':' + std::to_string(*port_);
  }
  // A null host with a path whose first segment is empty needs "/." so the
  //    serialisation does not read back as an authority.
  if (host_kind_ == HostKind::none && !opaque_path_ && path_.size() > 1 && path_[0].empty()) out += "/.";
  out += pathname();
  if (query_) out += '?' + *query_;
  return out;
}

// https://url.spec.whatwg.org/#concept-url-serializer
std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment_) out += '#' + *fragment_;
  return out;
}

// https://url.spec.whatwg.org/#concept-url-origin, serialised by
// https://html.spec.whatwg.org/multipage/browsers.html#ascii-serialisation-of-an-origin
std::string Url::origin() const {
  if (scheme_ == "blob") {
    // The origin of the URL that the path names, for http(s) only.
    auto inner = parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "file" || !is_special()) return "null";
  std::string out = scheme_ + "://" + host_;
  if (port_) out += ':' + std::to_string(*port_);
  return out;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::optional<std::uint16_t> Url::default_port() const { return default_port_for(scheme_); }

bool operator==(const Url& a, const Url& b) {
  return a.scheme_ == b.scheme_ && a.username_ == b.username_ && a.password_ == b.password_ &&
         a.host_kind_ == b.host_kind_ && a.host_ == b.host_ && a.port_ == b.port_ && a.opaque_path_ == b.opaque_path_ &&
         a.opaque_path_text_ == b.opaque_path_text_ && a.path_ == b.path_ && a.query_ == b.query_ &&
         a.fragment_ == b.fragment_;
}

}  // namespace velmor::url
