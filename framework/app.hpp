#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app_handle.hpp"
#include "framework/component.hpp"
#include "framework/engine.hpp"
#include "framework/page_call.hpp"
#include "framework/types.hpp"
#include "framework/window.hpp"
#include "lib/core/error.hpp"
#include "lib/url/url.hpp"

namespace velmor::framework {

// The only access test of page calls: ok, or the refusal text. The caller is
// named by its frame's origin, parsed as a URL ("https://velmor.ai/").
using AccessTest = std::function<Result<void>(std::string_view command_key, std::string_view webview_label,
                                              std::string_view window_label, const url::Url& caller_origin)>;

// What the framework takes from the application context when it builds.
struct FrameworkContext {
  std::string identifier;
  std::string app_name;
  std::string version;                                           // text form
  nlohmann::json component_settings = nlohmann::json::object();  // component name -> section
  std::optional<Icon> default_window_icon;
  AccessTest access_test;  // empty: every call is refused
  // The host of the application's own web origin (https on it and its
  // subdomains); empty when it has none.
  std::string own_host;
  // The opener component's address scope, read under the same lock: ok, or
  // the refusal text. Empty: every address is refused.
  std::function<Result<void>(std::string_view address, std::optional<std::string_view> program)> open_url_scope;
  // Managed state the context provides (its package details), put in place
  // before the components are initialised.
  std::vector<std::function<void(const AppHandle&)>> initial_state;
  // Keeps the full application context alive for the life of the application.
  std::shared_ptr<const void> owner;
};

using SetupStep = std::function<Result<void>(AppHandle& app)>;

class App;
// Runs the event loop on this thread, which becomes the UI thread, and never
// returns: the process ends from inside (the last window gone: exit report,
// then exit code), or a fatal error leaves it.
[[noreturn]] void run(App app);

// The built application: components initialised, no window yet.
class App {
 public:
  explicit App(std::shared_ptr<detail::AppShared> shared);
  AppHandle handle() const;
  // Drops the application's windows, components and state without running it.
  void discard();

 private:
  friend void run(App app);
  std::shared_ptr<detail::AppShared> shared_;
};

class Builder {
 public:
  // Defaults: no components, a command handler that handles nothing, a setup
  // step that succeeds, a fresh page-bridge key.
  Builder();

  // Components are initialised, and asked, in the order of addition. A name
  // already added is a fatal error beginning "valid plugin".
  Builder& component(Component component);
  Builder& command_handler(CommandHandler handler);
  Builder& setup(SetupStep step);
  template <class T>
  Builder& manage(T value) {
    state_.push_back(
        [v = std::make_shared<T>(std::move(value))](const AppHandle& app) mutable { app.manage<T>(std::move(*v)); });
    return *this;
  }

  const std::string& bridge_key() const { return key_; }

  // Creates the UI runtime on this thread, the application's state, and
  // initialises the components in order. The error's text is its diagnostic
  // form, naming a component that failed: PluginInitialization("name", "message").
  Result<App> build(FrameworkContext context, std::shared_ptr<Engine> engine) &&;

 private:
  std::vector<Component> components_;
  CommandHandler command_handler_;
  SetupStep setup_;
  std::string key_;
  std::vector<std::function<void(const AppHandle&)>> state_;
};

// The fatal texts of start-up.
inline constexpr std::string_view build_failure_prefix = "error while running velmor desktop: ";
inline constexpr std::string_view setup_failure_prefix = "Failed to setup app: error encountered during setup hook: ";

}  // namespace velmor::framework
