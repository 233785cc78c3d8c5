#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/app_handle.hpp"
#include "framework/page_call.hpp"
#include "framework/types.hpp"
#include "lib/core/error.hpp"
#include "lib/url/url.hpp"

namespace velmor::framework {

class Window;

struct PageScript {
  std::string source;
  bool main_frame_only = true;
};

// A framework component: a name (its configuration section and its page
// commands "plugin:" + name + "|" + command), an optional page script and hooks.
class Component {
 public:
  // Called with the component's configuration section, or null when there is none.
  using SetupHook = std::function<Result<void>(AppHandle& app, const nlohmann::json& config)>;
  // False refuses the navigation.
  using NavigationHook = std::function<bool(Window& window, const url::Url& url)>;
  using WindowCreatedHook = std::function<void(AppHandle& app, Window& window)>;
  using RunEventHook = std::function<void(AppHandle& app, const RunEvent& event)>;

  // A reserved name ("core", or the framework's own) is a fatal error
  // beginning "valid plugin".
  explicit Component(std::string name);

  Component& page_script(std::string source, bool main_frame_only = true);
  Component& on_setup(SetupHook hook);
  Component& on_command(CommandHandler handler);
  Component& on_navigation(NavigationHook hook);
  Component& on_window_created(WindowCreatedHook hook);
  Component& on_run_event(RunEventHook hook);

  const std::string& name() const { return name_; }
  const std::optional<PageScript>& script() const { return script_; }

 private:
  friend struct detail::AppShared;
  friend class Builder;
  friend class WindowBuilder;

  std::string name_;
  std::optional<PageScript> script_;
  SetupHook setup_;
  CommandHandler command_;
  NavigationHook navigation_;
  WindowCreatedHook window_created_;
  RunEventHook run_event_;
};

// Names that no component may take.
inline constexpr std::string_view framework_name = "velmor";
bool is_reserved_component_name(std::string_view name);

}  // namespace velmor::framework
