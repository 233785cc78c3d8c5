/*
 * Reads an updater server's reply and picks a download from it. parse_manifest_json turns the body
 * into JSON. read_update_manifest walks it, whether an object or a six-element array, through
 * read_field into a Fields record. It then checks the whole: version present, pub_date as RFC
 * 3339, and url plus signature when no platforms object exists. platform_keys and choose_download
 * select an entry, while encode_version_for_url and substitute_endpoint_variables fill in the
 * endpoint URL that is requested.
 */
#include "components/updater/manifest.hpp"

#include <fmt/format.h>

#include "lib/core/try.hpp"
#include "lib/json/type_text.hpp"

namespace velmor::updater {

namespace {

// Collects raw values while keys are read; has_version exists because two keys feed version, and a
// second one must fail.
struct Fields {
  bool has_version = false;
  semver::Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<url::Url> url;
  std::optional<std::string> signature;
};

Result<url::Url> read_url(const nlohmann::json& value, std::string_view key) {
  // A non-string is a type error; a string that does not parse reports the parser's text under the
  // key.
  if (!value.is_string()) return fail(json::invalid_type_text(value, fmt::format("a URL string for `{}`", key)));
  auto parsed = url::parse(value.get_ref<const std::string&>());
  if (!parsed) return fail(fmt::format("invalid value for `{}`: {}", key, parsed.error().text));
  return std::move(*parsed);
}

Result<std::optional<std::string>> read_optional_string(const nlohmann::json& value, std::string_view key) {
  // Null becomes an empty optional, not an error.
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return fail(json::invalid_type_text(value, fmt::format("a string or null for `{}`", key)));
  return std::optional<std::string>(value.get<std::string>());
}

Result<PlatformEntry> read_platform_entry(const nlohmann::json& value, const std::string& key) {
  if (!value.is_object()) return fail(json::invalid_type_text(value, fmt::format("a platform entry for `{}`", key)));
  auto url_it = value.find("url");
  auto signature_it = value.find("signature");
  // Both fields must be present before either is checked; other keys in the entry are ignored.
  if (url_it == value.end()) return fail(fmt::format("missing field `url` in platform `{}`", key));
  if (signature_it == value.end()) return fail(fmt::format("missing field `signature` in platform `{}`", key));
  VELMOR_TRY(parsed, read_url(*url_it, "url"));
  if (!signature_it->is_string()) return fail(json::invalid_type_text(*signature_it, "a string for `signature`"));
  return PlatformEntry{std::move(parsed), signature_it->get<std::string>()};
}

// Tests one listed key's value where it is met, as the reader walks the keys.
Result<void> read_field(Fields& out, std::string_view key, const nlohmann::json& value) {
  // version and name fill the same field, so an object holding both fails as a duplicate.
  if (key == "version" || key == "name") {
    if (out.has_version) return fail("duplicate field `version`");
    if (!value.is_string()) return fail(json::invalid_type_text(value, "a version string for `version`"));
    auto version = parse_manifest_version(value.get_ref<const std::string&>());
    if (!version) return fail(fmt::format("invalid value for `version`: {}", version.error().text));
    out.has_version = true;
    out.version = std::move(*version);
  } else if (key == "notes") {
    VELMOR_TRY(notes, read_optional_string(value, "notes"));
    out.notes = std::move(notes);
  } else if (key == "pub_date") {
    VELMOR_TRY(date, read_optional_string(value, "pub_date"));
    out.pub_date = std::move(date);
  } else if (key == "platforms") {
    // Null clears platforms, so the url and signature pair becomes required later.
    if (value.is_null()) {
      out.platforms.reset();
      return {};
    }
    if (!value.is_object()) return fail(json::invalid_type_text(value, "an object or null for `platforms`"));
    std::map<std::string, PlatformEntry> entries;
    for (const auto& [name, entry] : value.items()) {
      // The first bad entry fails the whole manifest.
      VELMOR_TRY(read, read_platform_entry(entry, name));
      entries.emplace(name, std::move(read));
    }
    out.platforms = std::move(entries);
  } else if (key == "url") {
    if (value.is_null()) {
      out.url.reset();
      return {};
    }
    VELMOR_TRY(parsed, read_url(value, "url"));
    out.url = std::move(parsed);
  } else if (key == "signature") {
    VELMOR_TRY(signature, read_optional_string(value, "signature"));
    out.signature = std::move(signature);
  }
  return {};
}

}  // namespace

Result<nlohmann::json> parse_manifest_json(std::string_view body) {
  try {
    // Parse errors are caught and returned as text instead of thrown.
    return nlohmann::json::parse(body.begin(), body.end());
  } catch (const nlohmann::json::exception& e) {
    return fail(fmt::format("error decoding response body: {}", e.what()));
  }
}

// Every leading lower-case v is dropped, so vv1.2.0 parses as 1.2.0; an upper-case V is kept.
Result<semver::Version> parse_manifest_version(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  return semver::parse(text);
}

Result<UpdateManifest> read_update_manifest(const nlohmann::json& document) {
  Fields fields;
  if (document.is_object()) {
    for (const auto& [key, value] : document.items()) {
      VELMOR_TRY_VOID(read_field(fields, key, value));
    }
  } else if (document.is_array()) {
    if (document.size() != 6) {
      return fail(fmt::format("invalid length {}, expected an update manifest of 6 elements", document.size()));
    }
    static constexpr std::string_view order[] = {"version", "notes", "pub_date", "platforms", "url", "signature"};
    for (std::size_t i = 0; i < 6; ++i) {
      // A null element is skipped. A null version therefore ends in missing field version, and a
      // null platforms keeps the top-level pair required.
      if (document[i].is_null()) continue;
      VELMOR_TRY_VOID(read_field(fields, order[i], document[i]));
    }
  } else {
    return fail(json::invalid_type_text(document, "an update manifest object"));
  }

  if (!fields.has_version) return fail("missing field `version`");

  UpdateManifest manifest;
  manifest.version = std::move(fields.version);
  manifest.notes = std::move(fields.notes);
  // pub_date is held as text until here, so a bad date is only found after every field has been
  // read.
  if (fields.pub_date) {
    auto date = rfc3339::parse(*fields.pub_date);
    if (!date) return fail(fmt::format("invalid value for `pub_date`: {}", date.error().text));
    manifest.pub_date = *date;
  }
  // With platforms, url and signature stay optional but are still copied. Without platforms, both
  // must exist, which choose_download relies on.
  if (fields.platforms) {
    manifest.platforms = std::move(fields.platforms);
  } else {
    if (!fields.url) return fail("the `url` field was not set on the updater response");
    if (!fields.signature) return fail("the `signature` field was not set on the updater response");
  }
  manifest.url = std::move(fields.url);
  manifest.signature = std::move(fields.signature);
  return manifest;
}

std::string_view bundle_type(InstallerKind kind) {
  switch (kind) {
    case InstallerKind::Deb: return "deb";
    case InstallerKind::Rpm: return "rpm";
    case InstallerKind::AppImage: return "appimage";
    case InstallerKind::Msi: return "msi";
    case InstallerKind::Nsis: return "nsis";
    case InstallerKind::Unknown: break;
  }
  // Unknown falls out of the switch and also maps to unknown.
  return "unknown";
}

std::optional<std::string_view> installer_name(InstallerKind kind) {
  if (kind == InstallerKind::Unknown) return std::nullopt;
  return bundle_type(kind);
}

std::vector<std::string> platform_keys(std::string_view target, std::string_view arch, InstallerKind kind) {
  std::vector<std::string> keys;
  // Example: windows, x86_64, Nsis gives windows-x86_64-nsis, then windows-x86_64; Unknown gives
  // only the second.
  if (auto name = installer_name(kind)) keys.push_back(fmt::format("{}-{}-{}", target, arch, *name));
  keys.push_back(fmt::format("{}-{}", target, arch));
  return keys;
}

Result<Download> choose_download(const UpdateManifest& manifest, const std::vector<std::string>& keys) {
  if (!manifest.platforms) {
    // The reader guarantees both are present when there is no "platforms" object.
    return Download{*manifest.url, *manifest.signature};
  }
  // Keys are tried in order, so the more specific key wins when both exist.
  for (const auto& key : keys) {
    if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
      return Download{it->second.url, it->second.signature};
    }
  }
  // The failure lists every key tried, each in double quotes and separated by commas, as in
  // ["windows-x86_64-nsis", "windows-x86_64"].
  std::string list = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) list += ", ";
    list += '"' + keys[i] + '"';
  }
  list += ']';
  return fail(fmt::format("None of the fallback platforms `{}` were found in the response `platforms` object", list));
}

std::string encode_version_for_url(const semver::Version& version) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : semver::to_string(version)) {
    const auto b = static_cast<unsigned char>(ch);
    // Other printable ASCII passes as is. For example, + is 0x2B, giving %2B from the high and low
    // nibbles, so 1.0.0+b1 becomes 1.0.0%2Bb1.
    if (b <= 0x1F || b == 0x7F || b == '+' || b >= 0x80) {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

namespace {
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    // Matches are found left to right without overlap, and inserted text is not searched again:
    // replacing aa in aaa makes one change.
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}
}  // namespace

std::string substitute_endpoint_variables(std::string endpoint, std::string_view encoded_version,
                                          std::string_view target, std::string_view arch, std::string_view bundle) {
  // Percent-encoded placeholders are replaced before the plain ones. Each pass runs over the
  // previous result, so a substituted value holding a later placeholder is replaced too.
  endpoint = replace_all(std::move(endpoint), "%7B%7Bcurrent_version%7D%7D", encoded_version);
  endpoint = replace_all(std::move(endpoint), "%7B%7Btarget%7D%7D", target);
  endpoint = replace_all(std::move(endpoint), "%7B%7Barch%7D%7D", arch);
  endpoint = replace_all(std::move(endpoint), "%7B%7Bbundle_type%7D%7D", bundle);
  endpoint = replace_all(std::move(endpoint), "{{current_version}}", encoded_version);
  endpoint = replace_all(std::move(endpoint), "{{target}}", target);
  endpoint = replace_all(std::move(endpoint), "{{arch}}", arch);
  endpoint = replace_all(std::move(endpoint), "{{bundle_type}}", bundle);
  return endpoint;
}

}  // namespace velmor::updater
