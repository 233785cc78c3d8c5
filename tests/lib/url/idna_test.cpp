// Runs every case of the web-platform-tests IDNA data (toascii.json and
// IdnaTestV2.json) through domain_to_ascii and as the host of an https URL,
// each case its own test. Cases that cannot pass here are named with their
// reason; they must keep failing, so a change that makes one pass shows.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/url/url.hpp"
#include "tests/support/test_names.hpp"

namespace {

using velmor::test_support::case_name;
using velmor::test_support::printable;

struct Case {
  std::string name;
  std::string input;
  std::optional<std::string> output;
  std::string comment;
  std::optional<std::string> expected_failure;
};

void PrintTo(const Case& c, std::ostream* os) { *os << printable(c.input); }

std::string data_path(std::string_view file) {
  const char* root = std::getenv("VELMOR_SOURCE_DIR");
  return (root != nullptr ? std::string(root) : std::string(VELMOR_SOURCE_FALLBACK)) + "/tests/data/wpt-url/" +
         std::string(file);
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool starts_with_xn(std::string_view label) { return label.size() >= 4 && ascii_lower(label.substr(0, 4)) == "xn--"; }

std::vector<std::string_view> labels_of(std::string_view domain) {
  std::vector<std::string_view> labels;
  for (std::size_t start = 0;;) {
    const std::size_t dot = domain.find('.', start);
    labels.push_back(domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return labels;
    start = dot + 1;
  }
}

// https://www.rfc-editor.org/rfc/rfc3492#section-6.2, on the text after "xn--";
// nothing for a label that is no Punycode.
std::optional<std::u32string> punycode_decode(std::string_view text) {
  constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
  const auto adapt = [](std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    for (; delta > ((base - tmin) * tmax) / 2; k += base) delta /= base - tmin;
    return k + (base - tmin + 1) * delta / (delta + skew);
  };
  std::u32string out;
  const std::size_t last_dash = text.rfind('-');
  if (last_dash != std::string_view::npos) {
    for (char c : text.substr(0, last_dash)) out += static_cast<char32_t>(static_cast<unsigned char>(c));
    text.remove_prefix(last_dash + 1);
  }
  std::uint32_t n = 128, i = 0, bias = 72;
  while (!text.empty()) {
    const std::uint32_t old_i = i;
    for (std::uint32_t w = 1, k = base;; k += base) {
      if (text.empty()) return std::nullopt;
      const char c = ascii_lower(text.substr(0, 1))[0];
      text.remove_prefix(1);
      std::uint32_t digit = 0;
      if (c >= 'a' && c <= 'z') {
        digit = static_cast<std::uint32_t>(c - 'a');
      } else if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0') + 26;
      } else {
        return std::nullopt;
      }
      if (digit > (0xFFFFFFFFu - i) / w) return std::nullopt;
      i += digit * w;
      const std::uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
      if (digit < t) break;
      if (w > 0xFFFFFFFFu / (base - t)) return std::nullopt;
      w *= base - t;
    }
    const auto points = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, points, old_i == 0);
    if (i / points > 0x10FFFF - n) return std::nullopt;
    n += i / points;
    i %= points;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

std::u32string input_code_points(std::string_view input) {
  std::u32string out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
  const auto length = static_cast<std::int32_t>(input.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    out += static_cast<char32_t>(c < 0 ? 0xFFFD : c);
  }
  return out;
}

// The code points of the input and of the Punycode labels in it.
std::u32string code_points(std::string_view input) {
  std::u32string out = input_code_points(input);
  for (std::string_view label : labels_of(input)) {
    if (!starts_with_xn(label)) continue;
    if (auto decoded = punycode_decode(label.substr(4))) out += *decoded;
  }
  return out;
}

// Code points whose UTS #46 status changed after Unicode 15.0, as the data
// shows: it follows UTS #46 for Unicode 17.0 (its cases use CJK Extension J,
// new in 17.0), while an older ICU still treats these as Unicode 15.0 did
// (disallowed, or U+1E9E mapped to "ss").
struct ChangedRange {
  char32_t first;
  char32_t last;
};
constexpr ChangedRange kChangedSince15[] = {
    {0x04C0, 0x04C0},   {0x10A0, 0x10C5},   {0x115F, 0x1160},   {0x17B4, 0x17B4},   {0x180E, 0x180E},
    {0x1E9E, 0x1E9E},   {0x206B, 0x206B},   {0x2132, 0x2132},   {0x2183, 0x2183},   {0xFFA0, 0xFFA0},
    {0x1D175, 0x1D175}, {0x2F868, 0x2F868}, {0x2F874, 0x2F874}, {0x2F91F, 0x2F91F}, {0x2F95F, 0x2F95F},
    {0x2F9BF, 0x2F9BF}, {0x323B0, 0x3347F},
};

bool icu_predates_unicode(int major, int minor) {
  UVersionInfo version{};
  u_getUnicodeVersion(version);
  return version[0] < major || (version[0] == major && version[1] < minor);
}

std::optional<std::string> unicode_version_failure(const Case& c) {
  if (!c.output || !icu_predates_unicode(17, 0)) return std::nullopt;
  for (char32_t cp : code_points(c.input)) {
    for (const auto& range : kChangedSince15) {
      if (cp >= range.first && cp <= range.last) {
        return "this ICU (" U_ICU_VERSION
               ") implements UTS #46 for an older Unicode than the data's 17.0, "
               "and the case holds a code point whose status changed since Unicode 15.0";
      }
    }
  }
  return std::nullopt;
}

// The URL Standard's domain to ASCII runs UTS #46 ToASCII on a domain with an
// "xn--" label, and urltestdata.json ("Domain is ASCII, but a label is invalid
// IDNA", "https://xn--/") expects such a host to fail when ToASCII reports an
// error. These cases say the opposite: they pass the ASCII domain through.
const std::set<std::string, std::less<>> kAsciiPassThroughInToAscii = {
    "xn--a", "xn--a.xn--zca", "xn--ls8h=", "xn--1ug.example", "xn--a-yoc", "xn--zn7c.com", "xn--0.com",
};

// Whether the comment of an IdnaTestV2 case names a UTS #46 error that this
// ICU reports. The comments list status codes; "(ignored)" marks those that
// the URL Standard's flags ignore, and V4 (a decoded label that begins with
// "xn--") is a test that UTS #46 gained with Unicode 15.1.
bool names_an_error(std::string_view comment) {
  for (std::size_t start = 0; start < comment.size();) {
    std::size_t end = comment.find(';', start);
    if (end == std::string_view::npos) end = comment.size();
    std::string_view code = comment.substr(start, end - start);
    while (!code.empty() && code.front() == ' ') code.remove_prefix(1);
    const bool checked_here = code != "V4" || !icu_predates_unicode(15, 1);
    if (!code.empty() && checked_here && code.find("(ignored)") == std::string_view::npos) return true;
    start = end + 1;
  }
  return false;
}

std::optional<std::string> pass_through_contradiction(const Case& c, bool idna_test_v2) {
  if (!c.output || !is_ascii(c.input) || *c.output != ascii_lower(c.input)) return std::nullopt;
  bool has_xn = false;
  for (std::string_view label : labels_of(c.input)) has_xn = has_xn || starts_with_xn(label);
  if (!has_xn) return std::nullopt;
  const bool listed = idna_test_v2 ? names_an_error(c.comment) : kAsciiPassThroughInToAscii.contains(c.input);
  if (!listed) return std::nullopt;
  return "the data passes this ASCII domain through although UTS #46 ToASCII reports an error for it" +
         (c.comment.empty() ? std::string() : " (" + c.comment + ")") +
         "; urltestdata.json and the URL Standard's domain to ASCII refuse such a host";
}

// A lone surrogate cannot stand in UTF-8; the URL a page builds from such a
// string gets U+FFFD in its place (a USVString), and so does the case here.
std::string without_lone_surrogates(const std::string& json) {
  const auto surrogate_at = [&](std::size_t i, char first, char last) {
    if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u') return false;
    const char d = static_cast<char>(json[i + 2] | 0x20);
    const char e = static_cast<char>(json[i + 3] | 0x20);
    return d == 'd' && e >= first && e <= last;
  };
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size();) {
    if (json[i] != '\\') {
      out += json[i++];
      continue;
    }
    if (surrogate_at(i, '8', 'b') && surrogate_at(i + 6, 'c', 'f')) {
      out.append(json, i, 12);
      i += 12;
    } else if (surrogate_at(i, '8', 'b') || surrogate_at(i, 'c', 'f')) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(json, i, 2);
      i += 2;
    }
  }
  return out;
}

// Letters and digits as they are, any other code point as "u" and its hex.
std::string spelled(std::string_view input) {
  std::string out;
  for (char32_t cp : input_code_points(input)) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else {
      char hex[16];
      std::snprintf(hex, sizeof hex, "_u%04X_", static_cast<unsigned>(cp));
      out += hex;
    }
  }
  return out;
}

std::vector<Case> load_cases(std::string_view file) {
  const bool idna_test_v2 = file == "IdnaTestV2.json";
  std::ifstream in(data_path(file), std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot open IDNA test data " << data_path(file);
    return {};
  }
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto all = nlohmann::json::parse(without_lone_surrogates(text));
  std::vector<Case> cases;
  std::set<std::string> taken;
  for (const auto& entry : all) {
    if (!entry.is_object()) continue;  // comments between cases
    Case c;
    c.input = entry.at("input").get<std::string>();
    // No URL can hold an empty host, and an empty result is a failure of the
    // URL Standard's domain to ASCII but not of UTS #46: the case decides nothing.
    if (c.input.empty()) continue;
    if (!entry.at("output").is_null()) c.output = entry.at("output").get<std::string>();
    c.comment = entry.value("comment", "");
    const std::string stem = case_name(spelled(c.input));
    c.name = stem;
    for (int n = 2; !taken.insert(c.name).second; ++n) c.name = stem + "_" + std::to_string(n);
    c.expected_failure = unicode_version_failure(c);
    if (!c.expected_failure) c.expected_failure = pass_through_contradiction(c, idna_test_v2);
    cases.push_back(std::move(c));
  }
  return cases;
}

// What differs from the data, or nothing.
std::optional<std::string> domain_mismatch(const Case& c) {
  const auto ascii = velmor::url::domain_to_ascii(c.input);
  if (!c.output) {
    if (ascii) return "gave \"" + *ascii + "\" where the data expects a failure";
    return std::nullopt;
  }
  if (!ascii) return "failed (" + ascii.error().text + ") where the data expects \"" + *c.output + "\"";
  if (*ascii != *c.output) return "gave \"" + *ascii + "\" where the data expects \"" + *c.output + "\"";
  return std::nullopt;
}

std::optional<std::string> host_mismatch(const Case& c) {
  const auto url = velmor::url::parse("https://" + c.input + "/x");
  if (!c.output) {
    if (url) return "parsed as " + url->href() + " where the data expects a failure";
    return std::nullopt;
  }
  if (!url) return "failed (" + url.error().text + ") where the data expects host \"" + *c.output + "\"";
  const std::string href = "https://" + *c.output + "/x";
  if (url->host() != *c.output || url->pathname() != "/x" || url->href() != href) {
    return "parsed as " + url->href() + " where the data expects " + href;
  }
  return std::nullopt;
}

void judge(const Case& c, const std::optional<std::string>& mismatch) {
  SCOPED_TRACE("input: " + printable(c.input));
  if (c.expected_failure) {
    EXPECT_TRUE(mismatch.has_value()) << "listed as an expected failure, but now matches the data: "
                                      << *c.expected_failure;
    return;
  }
  EXPECT_FALSE(mismatch.has_value()) << *mismatch;
}

std::string param_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }

class ToAscii : public testing::TestWithParam<Case> {};
TEST_P(ToAscii, DomainToAscii) { judge(GetParam(), domain_mismatch(GetParam())); }
TEST_P(ToAscii, UrlHost) { judge(GetParam(), host_mismatch(GetParam())); }
INSTANTIATE_TEST_SUITE_P(Wpt, ToAscii, testing::ValuesIn(load_cases("toascii.json")), param_name);

class IdnaTestV2 : public testing::TestWithParam<Case> {};
TEST_P(IdnaTestV2, DomainToAscii) { judge(GetParam(), domain_mismatch(GetParam())); }
TEST_P(IdnaTestV2, UrlHost) { judge(GetParam(), host_mismatch(GetParam())); }
INSTANTIATE_TEST_SUITE_P(Wpt, IdnaTestV2, testing::ValuesIn(load_cases("IdnaTestV2.json")), param_name);

}  // namespace
