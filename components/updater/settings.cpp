/*
 * Reads the updater's configuration section into UpdaterSettings and refuses it when a value has
 * the wrong type or an endpoint is not https. Endpoints, windows, installMode, installerArgs and
 * the flags treat null like an absent key, while pubkey must be a string. The https check runs
 * last, after every field, so a type error anywhere is reported before an insecure endpoint.
 */
#include "components/updater/settings.hpp"

#include <fmt/format.h>

#include "lib/core/try.hpp"
#include "lib/json/type_text.hpp"

namespace velmor::updater {

namespace {

Result<InstallMode> read_install_mode(const nlohmann::json& value) {
  if (!value.is_string()) return fail(json::invalid_type_text(value, "a string for `installMode`"));
  const auto& text = value.get_ref<const std::string&>();
  // Names match exactly, case included.
  if (text == "basicUi") return InstallMode::BasicUi;
  if (text == "quiet") return InstallMode::Quiet;
  if (text == "passive") return InstallMode::Passive;
  return fail(fmt::format("unknown variant `{}`, expected one of `basicUi`, `quiet`, `passive`", text));
}

Result<WindowsSettings> read_windows(const nlohmann::json& value) {
  if (!value.is_object()) return fail(json::invalid_type_text(value, "an object for `windows`"));
  WindowsSettings out;
  // A present installMode replaces the Passive default.
  if (auto it = value.find("installMode"); it != value.end() && !it->is_null()) {
    VELMOR_TRY(mode, read_install_mode(*it));
    out.install_mode = mode;
  }
  if (auto it = value.find("installerArgs"); it != value.end() && !it->is_null()) {
    // The first non-string element fails the whole list.
    if (!it->is_array()) return fail(json::invalid_type_text(*it, "a list of strings for `installerArgs`"));
    for (const auto& arg : *it) {
      if (!arg.is_string()) return fail(json::invalid_type_text(arg, "a string in `installerArgs`"));
      out.installer_args.push_back(arg.get<std::string>());
    }
  }
  return out;
}

Result<bool> read_flag(const nlohmann::json& section, std::string_view key) {
  auto it = section.find(std::string(key));
  // Missing or null reads as false.
  if (it == section.end() || it->is_null()) return false;
  if (!it->is_boolean()) return fail(json::invalid_type_text(*it, fmt::format("a boolean for `{}`", key)));
  return it->get<bool>();
}

}  // namespace

Result<UpdaterSettings> read_settings(const nlohmann::json& section) {
  if (!section.is_object()) return fail(json::invalid_type_text(section, "the updater settings object"));
  UpdaterSettings out;

  // An endpoint error is reported before a missing pubkey, since endpoints are read first.
  if (auto it = section.find("endpoints"); it != section.end() && !it->is_null()) {
    if (!it->is_array()) return fail(json::invalid_type_text(*it, "a list of URLs for `endpoints`"));
    for (const auto& entry : *it) {
      if (!entry.is_string()) return fail(json::invalid_type_text(entry, "a URL string in `endpoints`"));
      auto parsed = url::parse(entry.get_ref<const std::string&>());
      // The message repeats the endpoint text along with the parser's reason.
      if (!parsed)
        return fail(fmt::format("invalid endpoint `{}`: {}", entry.get_ref<const std::string&>(), parsed.error().text));
      out.endpoints.push_back(std::move(*parsed));
    }
  }

  auto pubkey = section.find("pubkey");
  // Required: absent fails here, and null fails the string check below.
  if (pubkey == section.end()) return fail("missing field `pubkey`");
  if (!pubkey->is_string()) return fail(json::invalid_type_text(*pubkey, "a string for `pubkey`"));
  out.pubkey = pubkey->get<std::string>();

  if (auto it = section.find("windows"); it != section.end() && !it->is_null()) {
    VELMOR_TRY(windows, read_windows(*it));
    out.windows = std::move(windows);
  }

  struct Flag {
    std::string_view key;
    bool* target;
  };
  // Each flag is written through a pointer into out; a wrong type stops the loop at that flag.
  for (const Flag flag : {Flag{"dangerousInsecureTransportProtocol", &out.dangerous_insecure_transport_protocol},
                          Flag{"dangerousAcceptInvalidCerts", &out.dangerous_accept_invalid_certs},
                          Flag{"dangerousAcceptInvalidHostnames", &out.dangerous_accept_invalid_hostnames}}) {
    VELMOR_TRY(value, read_flag(section, flag.key));
    *flag.target = value;
  }

  // Without the insecure flag, the first endpoint whose scheme is not exactly https fails with the
  // fixed text; with it, any scheme passes.
  if (!out.dangerous_insecure_transport_protocol) {
    for (const auto& endpoint : out.endpoints) {
      if (endpoint.scheme() != "https") return fail(std::string(insecure_endpoint_error));
    }
  }
  return out;
}

}  // namespace velmor::updater
