#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "components/updater/headers.hpp"
#include "lib/core/error.hpp"
#include "lib/url/url.hpp"

namespace velmor::updater {

inline constexpr std::string_view component_name = "updater";
inline constexpr std::string_view insecure_endpoint_error =
    "The configured updater endpoint must use a secure protocol like `https`.";

enum class InstallMode { BasicUi, Quiet, Passive };

struct WindowsSettings {
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;
};

// The component's configuration section (keys `endpoints`, `pubkey`, `windows`).
struct UpdaterSettings {
  std::vector<url::Url> endpoints;
  std::string pubkey;
  std::optional<WindowsSettings> windows;
  bool dangerous_insecure_transport_protocol = false;
  // Read so a wrong type is refused; never honoured: TLS is always verified.
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
};

// Parses and checks the section: every endpoint an absolute URL whose scheme is
// "https" (unless `dangerousInsecureTransportProtocol` is set).
Result<UpdaterSettings> read_settings(const nlohmann::json& section);

// What the component keeps in the framework's managed state.
struct UpdaterState {
  UpdaterSettings settings;
  Headers headers;  // extra request headers; none in this program
};

}  // namespace velmor::updater
