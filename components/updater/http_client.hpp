#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "components/updater/headers.hpp"
#include "lib/core/error.hpp"

namespace velmor::updater {

inline constexpr std::string_view user_agent = "velmor-updater/1.0.0";

// Bounds the settings leave open. A manifest is a few kilobytes; an installer a
// few hundred megabytes at most. A transfer that moves less than one byte per
// second for two minutes has stalled.
inline constexpr std::uint64_t max_manifest_bytes = 4ull << 20;
inline constexpr std::uint64_t max_installer_bytes = 1ull << 30;
inline constexpr std::chrono::seconds default_stall_time{120};

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment (platform/environment.hpp).
std::optional<std::string> process_env(std::string_view name);

struct ClientOptions {
  // Only tests point this elsewhere; certificate and host checks stay on.
  std::optional<std::filesystem::path> ca_bundle;
  std::uint64_t max_body_bytes = max_installer_bytes;
  std::chrono::seconds stall_time = default_stall_time;
  EnvLookup env = process_env;
};

// Proxy variables: upper-case name first, then lower-case; an empty value counts
// as unset.
std::optional<std::string> proxy_variable(const EnvLookup& env, std::string_view upper_name);

struct ProxyChoice {
  std::string proxy;     // empty: connect directly
  std::string no_proxy;  // hosts that bypass the proxy
};
ProxyChoice choose_proxy(const EnvLookup& env, std::string_view scheme);

struct ResponseHead {
  long status = 0;
  Headers headers;  // of the final response, after redirects
};

struct Request {
  std::string url;
  Headers headers;  // sent as given; User-Agent and Accept defaults are added when absent
  // An https request whose redirect leads to plain http fails before the http
  // address is contacted: what it fetches is trusted for its transport alone.
  bool https_only_redirects = false;
};

struct BodyHandler {
  // Called once with the final response head; false leaves the body unread.
  std::function<bool(const ResponseHead&)> on_head;
  std::function<void(std::span<const std::uint8_t>)> on_chunk;
};

// One request on a handle of its own: GET, HTTP/1.1 only (ALPN offers only
// http/1.1), at most 10 redirects, TLS verified, no content decoding, proxies
// from the environment. An error means no usable response: connection, TLS,
// protocol, redirect limit, a refused redirect, a broken or oversized body, or
// a stall.
Result<ResponseHead> fetch(const Request& request, const ClientOptions& options, const BodyHandler& handler);

// "Not Found" for 404; "<unknown status code>" where no standard phrase exists.
std::string_view reason_phrase(long status);

// Content-Length counts only when it is visible ASCII and tabs and reads as an
// unsigned 64-bit decimal number with at most one leading plus sign.
std::optional<std::uint64_t> announced_length(const Headers& headers);

}  // namespace velmor::updater
