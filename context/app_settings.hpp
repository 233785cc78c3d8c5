#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmor/build_settings.hpp"

namespace velmor::context {

// A window the framework would create by itself when the event loop is ready.
struct WindowConfig {
  std::string label;
};

struct SecuritySettings {
  std::optional<std::string> content_security_policy;
  std::optional<std::string> dev_content_security_policy;
  std::optional<std::unordered_map<std::string, std::string>> extra_response_headers;
  bool freeze_prototype = false;
};

struct AppSection {
  std::vector<WindowConfig> windows;
  SecuritySettings security;
  bool with_global_page_api = false;
};

// How an installer provides the WebView2 runtime; only the fixed-runtime kind
// names a browser folder that the framework would point WebView2 at.
struct WebviewInstallMode {
  enum class Kind { download_bootstrapper, embed_bootstrapper, offline_installer, fixed_runtime, skip };
  Kind kind = Kind::download_bootstrapper;
  std::optional<std::string> fixed_runtime_folder;
};

struct PackagingSection {
  std::vector<std::string> bundle_icons;
  WebviewInstallMode webview_install_mode;
};

struct BuildSection {
  std::optional<std::string> frontend_dist;
  std::optional<std::string> dev_url;
};

// The whole of the application's configuration, compiled in.
struct AppSettings {
  AppSection app_section;
  PackagingSection packaging_section;
  std::string identifier;
  BuildSection build_section;
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  // Settings of framework components by their registered names.
  std::unordered_map<std::string, nlohmann::json> component_settings;
};

// The values the application sets.
inline constexpr std::string_view product_name = "Velmor AI";
inline constexpr std::string_view version_text = build::version;

// "https://" + product host + "/desktop/latest.json".
std::string update_endpoint();

// Steps 1 and 2 of the context build: the configuration with `version` as its
// version text.
AppSettings make_app_settings(std::string_view version);

}  // namespace velmor::context
