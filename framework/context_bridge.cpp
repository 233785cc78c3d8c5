/*
 * Moves the application context into one shared holder, which the returned context keeps alive
 * through `owner`, and copies out its identity, settings and icon. The access test and the
 * open-URL check hold the holder weakly and take its mutex around each permission check, so the
 * checks never run concurrently. Once the holder is gone, both refuse.
 */
#include "framework/context_bridge.hpp"

#include <memory>
#include <mutex>

#include "context/permissions/check_open_url.hpp"
#include "context/permissions/check_page_call.hpp"
#include "velmor/build_settings.hpp"

namespace velmor::framework {

namespace {
// Pairs the context with the mutex that guards every permission check run against its access
// control.
struct Held {
  context::AppContext context;
  std::mutex acl_mutex;
  explicit Held(context::AppContext c) : context(std::move(c)) {}
};
}  // namespace

FrameworkContext from_app_context(context::AppContext app_context) {
  auto held = std::make_shared<Held>(std::move(app_context));
  FrameworkContext out;
  const auto& settings = held->context.settings;
  out.identifier = settings.identifier;
  out.app_name = held->context.package.app_name;
  out.version = semver::to_string(held->context.package.version);
  // Always an object, even with no sections, so component_config's object check passes and a
  // missing name yields null.
  out.component_settings = nlohmann::json::object();
  for (const auto& [name, section] : settings.component_settings) out.component_settings[name] = section;
  if (const auto& icon = held->context.default_window_icon) {
    auto rgba = icon->rgba();
    // Copies the icon's pixel data into the framework's own icon, with its width and height.
    out.default_window_icon = Icon{icon->width(), icon->height(), std::vector<std::uint8_t>(rgba.begin(), rgba.end())};
  }
  out.initial_state.push_back(
      [package = held->context.package](const AppHandle& app) { app.manage<context::PackageDetails>(package); });
  std::weak_ptr<Held> weak = held;
  out.own_host = std::string(build::product_host);
  out.access_test = [weak](std::string_view command_key, std::string_view webview_label, std::string_view window_label,
                           const url::Url& caller_origin) -> Result<void> {
    auto keep = weak.lock();
    // Used when the holder has expired: the call is refused with the ACL message.
    if (!keep) return fail("Command " + std::string(command_key) + " not allowed by ACL");
    std::lock_guard lock(keep->acl_mutex);
    return permissions::check_page_call(keep->context.access_control, command_key, webview_label, window_label,
                                        caller_origin);
  };
  out.open_url_scope = [weak](std::string_view address, std::optional<std::string_view> program) -> Result<void> {
    auto keep = weak.lock();
    if (!keep) return fail("Not allowed to open url " + std::string(address));
    std::lock_guard lock(keep->acl_mutex);
    return permissions::check_open_url(keep->context.access_control, address, program);
  };
  out.owner = std::move(held);
  return out;
}

}  // namespace velmor::framework
