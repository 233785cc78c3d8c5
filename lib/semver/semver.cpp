/*
 * Parses semantic-version text into a Version, prints one back, and gives two versions a total
 * order. A Parser reads the text once with a single byte position: three dot-separated numbers,
 * then optionally "-" with pre-release identifiers and "+" with build metadata. Every failure
 * message names the part being read and, where there is one, the offending character. Pre-release
 * identifiers made only of digits are stored as numbers and all others as strings, while build
 * metadata is kept as its raw text. compare orders by major, minor and patch, then by pre-release,
 * then by build metadata.
 */
#include "lib/semver/semver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "lib/core/ascii.hpp"
#include "lib/core/try.hpp"

namespace velmor::semver {
namespace {

// Upper bound for the overflow test value > (max_u64 - d) / 10, which holds exactly when value *
// 10 + d would not fit in 64 bits.
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

bool is_identifier_char(char c) { return is_ascii_alphanumeric(c) || c == '-'; }

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_ascii_digit<char>); }

// Printable form of an offending character; control and non-ASCII bytes as \xNN.
std::string describe(char c) {
  auto u = static_cast<unsigned char>(c);
  // Bytes below space, DEL, and every byte from 0x80 up print as an escape, so a raw control byte
  // never lands in an error message.
  if (u < 0x20 || u >= 0x7f) return fmt::format("'\\x{:02x}'", u);
  return fmt::format("'{}'", c);
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Version> run() {
    // Empty input gets its own message instead of "unexpected end of input while parsing major
    // version number".
    if (text_.empty()) return fail("empty string, expected a semantic version");
    Version v;
    VELMOR_TRY(major, number("major version number"));
    v.major = major;
    VELMOR_TRY_VOID(expect_dot("major version number", "minor version number"));
    VELMOR_TRY(minor, number("minor version number"));
    v.minor = minor;
    VELMOR_TRY_VOID(expect_dot("minor version number", "patch version number"));
    VELMOR_TRY(patch, number("patch version number"));
    v.patch = patch;

    // After the patch number only "-" and then "+" may follow. The "+" check also runs after a
    // pre-release that stopped on a byte other than ".".
    if (at_end()) return v;
    if (peek() == '-') {
      ++pos_;
      VELMOR_TRY(pre, pre_release());
      v.pre = std::move(pre);
      if (at_end()) return v;
    }
    if (peek() == '+') {
      ++pos_;
      VELMOR_TRY(build, build_metadata());
      v.build = std::move(build);
      if (at_end()) return v;
    }
    // The message names the last part read. For example "1.2.3-a!" reports "unexpected character
    // '!' after pre-release identifier".
    return fail(fmt::format("unexpected character {} after {}", describe(peek()),
                            v.build.empty() ? (v.pre.empty() ? "patch version number" : "pre-release identifier")
                                            : "build metadata"));
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  // Leading zeros are checked before overflow, so "0123" reports the leading zero. The loop keeps
  // reading digits after an overflow. For example, with value 1844674407370955161 the limit
  // (max_u64 - 6) / 10 is 1844674407370955160, so d = 6 overflows but d = 5 gives exactly
  // 18446744073709551615.
  Result<std::uint64_t> number(std::string_view what) {
    if (at_end()) return fail(fmt::format("unexpected end of input while parsing {}", what));
    if (!is_ascii_digit(peek()))
      return fail(fmt::format("unexpected character {} while parsing {}", describe(peek()), what));
    std::size_t start = pos_;
    std::uint64_t value = 0;
    bool overflow = false;
    while (!at_end() && is_ascii_digit(peek())) {
      auto d = static_cast<std::uint64_t>(peek() - '0');
      if (value > (max_u64 - d) / 10) overflow = true;
      value = value * 10 + d;
      ++pos_;
    }
    if (pos_ - start > 1 && text_[start] == '0') return fail(fmt::format("invalid leading zero in {}", what));
    if (overflow) return fail(fmt::format("value of {} exceeds 18446744073709551615", what));
    return value;
  }

  // Fails with the name of the next part when the input ends early, so "1.2" reports a missing
  // patch version number.
  Result<bool> expect_dot(std::string_view after, std::string_view next) {
    if (at_end()) return fail(fmt::format("unexpected end of input while parsing {}", next));
    if (peek() != '.') return fail(fmt::format("unexpected character {} after {}", describe(peek()), after));
    ++pos_;
    return true;
  }

  // One dot-separated run of [0-9A-Za-z-]; stops at anything else.
  Result<std::string_view> identifier(std::string_view what) {
    std::size_t start = pos_;
    while (!at_end() && is_identifier_char(peek())) ++pos_;
    // A run of zero bytes that stops at the end, at ".", or at "+" is an empty segment, as in
    // "1.2.3-" or "1.2.3-a..b". Any other byte is reported by itself.
    if (pos_ == start) {
      if (at_end()) return fail(fmt::format("empty identifier segment in {}", what));
      if (peek() == '.' || peek() == '+') return fail(fmt::format("empty identifier segment in {}", what));
      return fail(fmt::format("unexpected character {} while parsing {}", describe(peek()), what));
    }
    return text_.substr(start, pos_ - start);
  }

  // Returns at the first byte after an identifier that is not ".", leaving pos_ there so run can
  // look for "+" or report the byte.
  Result<std::vector<Identifier>> pre_release() {
    constexpr std::string_view what = "pre-release identifier";
    std::vector<Identifier> out;
    while (true) {
      VELMOR_TRY(id, identifier(what));
      // All-digit identifiers get the same leading-zero and overflow rules as the core numbers.
      // identifier never returns an empty view.
      if (all_digits(id)) {
        if (id.size() > 1 && id.front() == '0') return fail(fmt::format("invalid leading zero in {}", what));
        std::uint64_t value = 0;
        for (char c : id) {
          auto d = static_cast<std::uint64_t>(c - '0');
          if (value > (max_u64 - d) / 10) return fail(fmt::format("value of {} exceeds 18446744073709551615", what));
          value = value * 10 + d;
        }
        out.emplace_back(value);
      } else {
        out.emplace_back(std::string(id));
      }
      if (at_end() || peek() != '.') return out;
      ++pos_;
    }
  }

  // Each segment is checked, but the whole span, dots included, is returned unchanged. Leading
  // zeros are allowed here.
  Result<std::string> build_metadata() {
    constexpr std::string_view what = "build metadata";
    std::size_t start = pos_;
    while (true) {
      VELMOR_TRY_VOID(identifier(what));
      if (at_end() || peek() != '.') break;
      ++pos_;
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// For example, 1.0.0-alpha ranks below 1.0.0.
std::strong_ordering compare_pre(const std::vector<Identifier>& a, const std::vector<Identifier>& b) {
  // A release ranks above every pre-release of the same core.
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty()) return std::strong_ordering::equal;
    return a.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // variant ordering: every number below every text, numbers by value, texts bytewise.
    if (auto c = a[i] <=> b[i]; c != 0) return c;
  }
  // When one list is a prefix of the other, the shorter one ranks lower, so alpha ranks below
  // alpha.1.
  return a.size() <=> b.size();
}

// Empty input gives no parts, and empty parts between dots are kept. compare_build calls this only
// with non-empty text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  if (s.empty()) return out;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// Digit runs are compared after trimming leading zeros, first by length and then bytewise, so
// arbitrarily long numbers never overflow. For example, "007" and "7" both trim to "7", and the
// longer "007" ranks higher.
std::strong_ordering compare_build_identifier(std::string_view a, std::string_view b) {
  bool da = all_digits(a);
  bool db = all_digits(b);
  if (da && db) {
    // For an all-zero run find_first_not_of gives npos. The min clamps it to the size, which
    // leaves an empty trimmed view.
    auto ta = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    auto tb = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    if (auto c = ta.size() <=> tb.size(); c != 0) return c;
    if (auto c = ta <=> tb; c != 0) return c;
    // Same value: the spelling with more leading zeros ranks higher, so that
    // only identical texts compare equal.
    return a.size() <=> b.size();
  }
  // A numeric identifier ranks below a non-numeric one.
  if (da != db) return da ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

std::strong_ordering compare_build(std::string_view a, std::string_view b) {
  // Unlike the pre-release, an absent build ranks below any present one.
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty()) return std::strong_ordering::equal;
    return a.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  auto ia = split_dots(a);
  auto ib = split_dots(b);
  std::size_t n = std::min(ia.size(), ib.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_build_identifier(ia[i], ib[i]); c != 0) return c;
  }
  return ia.size() <=> ib.size();
}

}  // namespace

Result<Version> parse(std::string_view text) { return Parser(text).run(); }

// Numeric pre-release identifiers print in decimal with no leading zeros, and the build text is
// appended as stored.
std::string to_string(const Version& v) {
  std::string out = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
  for (std::size_t i = 0; i < v.pre.size(); ++i) {
    out += i == 0 ? '-' : '.';
    if (const auto* n = std::get_if<std::uint64_t>(&v.pre[i]))
      out += fmt::format("{}", *n);
    else
      out += std::get<std::string>(v.pre[i]);
  }
  if (!v.build.empty()) {
    out += '+';
    out += v.build;
  }
  return out;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (auto c = compare_pre(a.pre, b.pre); c != 0) return c;
  return compare_build(a.build, b.build);
}

}  // namespace velmor::semver
