#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/error.hpp"
#include "lib/rfc3339/rfc3339.hpp"
#include "lib/semver/semver.hpp"
#include "lib/url/url.hpp"

namespace velmor::updater {

struct PlatformEntry {
  url::Url url;
  std::string signature;
};

// One download: the entry chosen by the platform keys, or the top-level pair.
struct Download {
  url::Url url;
  std::string signature;
};

struct UpdateManifest {
  semver::Version version;
  std::optional<std::string> notes;
  std::optional<rfc3339::DateTime> pub_date;
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<url::Url> url;
  std::optional<std::string> signature;
};

// The body as one JSON document; a syntax error here ends the check at once.
Result<nlohmann::json> parse_manifest_json(std::string_view body);

// The document as an UpdateManifest: an object, or an array of exactly six
// values in the order version, notes, pub_date, platforms, url, signature.
Result<UpdateManifest> read_update_manifest(const nlohmann::json& document);

enum class InstallerKind { Deb, Rpm, AppImage, Msi, Nsis, Unknown };

inline constexpr InstallerKind this_installer_kind = InstallerKind::Nsis;
inline constexpr std::string_view this_target = "windows";
inline constexpr std::string_view this_arch = "x86_64";

std::string_view bundle_type(InstallerKind kind);
std::optional<std::string_view> installer_name(InstallerKind kind);

// target-arch-installer (when the kind is known), then target-arch.
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch, InstallerKind kind);

Result<Download> choose_download(const UpdateManifest& manifest, const std::vector<std::string>& keys);

// The version as printed, with bytes 00-1F, 7F, "+" and 80-FF percent-encoded.
std::string encode_version_for_url(const semver::Version& version);

// The endpoint's text with the eight URL variables replaced, one after the other.
std::string substitute_endpoint_variables(std::string endpoint, std::string_view encoded_version,
                                          std::string_view target, std::string_view arch, std::string_view bundle);

// A version string without its leading lower-case "v"s, as a semantic version.
Result<semver::Version> parse_manifest_version(std::string_view text);

}  // namespace velmor::updater
