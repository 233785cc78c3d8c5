#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.hpp"

namespace velmor::url {

// What kind of host a URL carries; `none` is the null host.
enum class HostKind { none, domain, ipv4, ipv6, opaque, empty };

// For URL patterns, which canonicalise pattern text piece by piece:
// a path as a special URL holds it after parsing ("/a/./b/../c" -> "/a/c"; a
// value that does not start with "/" keeps its relative form), and a port as
// the parser keeps it for the scheme (absent when it is the default).
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::optional<std::uint16_t>> canonicalize_port(std::string_view value, std::string_view scheme);

// A URL record of the WHATWG URL Standard, as produced by its basic URL parser.
// Every text is already in the form the serializer writes (percent-encoded,
// host serialised), so the accessors only copy or join.
class Url {
 public:
  Url() = default;

  // Without the trailing ":".
  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }

  // The serialised host: a domain in ASCII form, dotted-decimal IPv4, "[...]"
  // compressed IPv6, or an opaque host as written. Absent for the null host;
  // an empty string for the empty host.
  std::optional<std::string> host() const;
  // The same without a copy (for per-navigation tests that must not allocate);
  // valid while the Url lives.
  std::optional<std::string_view> host_view() const {
    if (host_kind_ == HostKind::none) return std::nullopt;
    return std::string_view(host_);
  }
  HostKind host_kind() const { return host_kind_; }

  // Absent when the URL has no port (also when the port given was the
  // scheme's default, which the parser drops).
  std::optional<std::uint16_t> port() const { return port_; }

  // The path as the serializer writes it: the opaque path itself, or "/"
  // followed by the segments joined by "/" (empty when there are none).
  std::string pathname() const;
  bool has_opaque_path() const { return opaque_path_; }
  // The segments of a non-opaque path, still percent-encoded; empty for an
  // opaque path.
  const std::vector<std::string>& path_segments() const { return path_; }

  // Without the leading "?" / "#"; absent when the URL has none.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The URL serializer (with the fragment).
  std::string href() const;
  // The URL serializer with "exclude fragment" set.
  std::string href_without_fragment() const;

  // ASCII serialisation of the URL's origin; "null" for an opaque origin.
  std::string origin() const;

  bool is_special() const;
  std::optional<std::uint16_t> default_port() const;

  friend bool operator==(const Url& a, const Url& b);

 private:
  friend class Parser;
  friend Result<std::string> canonicalize_pathname(std::string_view value);
  friend Result<std::optional<std::uint16_t>> canonicalize_port(std::string_view value, std::string_view scheme);

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;  // serialised; meaningful unless host_kind_ == none
  HostKind host_kind_ = HostKind::none;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::string opaque_path_text_;
  std::vector<std::string> path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The basic URL parser with no URL and no state override. The error text names
// the validation error that made parsing fail (e.g. "invalid URL: host-invalid-code-point").
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// The default port of a special scheme (http 80, https 443, ws 80, wss 443,
// ftp 21); absent for file and every other scheme.
std::optional<std::uint16_t> default_port_for(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// The percent-encode sets of the URL Standard.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo, component };

// UTF-8 percent-encodes every byte of the text that is in the set.
std::string percent_encode(std::string_view text, EncodeSet set);

// Percent-decodes bytes ("%41" -> "A"); malformed escapes stay as they are.
std::string percent_decode(std::string_view text);

// The host parser on its own: is_opaque false parses as a special URL's host
// (domain to ASCII, IPv4, IPv6), true as an opaque host. Returns the
// serialised host.
Result<std::string> parse_host(std::string_view input, bool is_opaque);

// domain to ASCII with beStrict false (UTS #46 through ICU).
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace velmor::url
