/*
 * Assembles the compiled-in settings: fixed bundle icon paths, the build identifier, the product
 * name, the given version and one JSON entry for the updater component.
 */
#include "context/app_settings.hpp"

#include "velmor/build_settings.hpp"

namespace velmor::context {

// The host comes from the build settings, so the endpoint changes with the build.
std::string update_endpoint() {
  std::string url = "https://";
  url += build::product_host;
  url += "/desktop/latest.json";
  return url;
}

AppSettings make_app_settings(std::string_view version) {
  std::string name(product_name);
  std::string version_copy(version);
  std::string identifier(build::identifier);

  AppSection app;
  PackagingSection packaging;
  packaging.bundle_icons = {"icons/icon.icns", "icons/icon.ico", "icons/icon.png"};
  BuildSection build_section;

  // Only the updater component gets settings: one endpoint, the build's update public key and a
  // Windows install mode of "passive".
  std::unordered_map<std::string, nlohmann::json> components;
  nlohmann::json windows = nlohmann::json::object();
  windows["installMode"] = "passive";
  nlohmann::json updater = nlohmann::json::object();
  updater["endpoints"] = nlohmann::json::array({update_endpoint()});
  updater["pubkey"] = std::string(build::update_pubkey);
  updater["windows"] = std::move(windows);
  components.emplace("updater", std::move(updater));

  // The app and build sections stay at their defaults: no windows, no security policy, no dist
  // folder or dev URL.
  return AppSettings{std::move(app),  std::move(packaging),    std::move(identifier), std::move(build_section),
                     std::move(name), std::move(version_copy), std::move(components)};
}

}  // namespace velmor::context
