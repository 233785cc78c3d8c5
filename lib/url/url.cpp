#include "lib/url/url.hpp"

namespace velmor::url {

std::optional<std::uint16_t> default_port_for(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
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

std::string Url::href_without_fragment() const {
  std::string out = scheme_ + ':';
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
  // serialisation does not read back as an authority.
  if (host_kind_ == HostKind::none && !opaque_path_ && path_.size() > 1 && path_[0].empty()) out += "/.";
  out += pathname();
  if (query_) out += '?' + *query_;
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment_) out += '#' + *fragment_;
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    if (opaque_path_ || !path_.empty()) {
      auto inner = parse(pathname());
      if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    }
    return "null";
  }
  if (scheme_ == "file" || !is_special()) return "null";
  std::string out = scheme_ + "://" + host_;
  if (port_) out += ':' + std::to_string(*port_);
  return out;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::optional<std::uint16_t> Url::default_port() const { return default_port_for(scheme_); }

bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

Result<Url> parse(std::string_view, const Url*) { return fail("invalid URL: not implemented yet"); }

std::string percent_decode(std::string_view text) { return std::string(text); }

Result<std::string> parse_host(std::string_view input, bool) { return std::string(input); }

Result<std::string> domain_to_ascii(std::string_view domain) { return std::string(domain); }

}  // namespace velmor::url
