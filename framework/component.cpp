/*
 * Builds a component under a name, panicking on a reserved one. Chained setters record its page
 * script and hooks; each setter replaces any earlier value and returns the same component.
 */
#include "framework/component.hpp"

#include <utility>

#include <fmt/format.h>

#include "lib/core/panic.hpp"

namespace velmor::framework {

// The match is exact, so only "core" and "velmor" are refused; "Core" is accepted.
bool is_reserved_component_name(std::string_view name) { return name == "core" || name == framework_name; }

Component::Component(std::string name) : name_(std::move(name)) {
  if (is_reserved_component_name(name_)) {
    velmor::panic(fmt::format("valid plugin names cannot be `core` or `{}`, got `{}`", framework_name, name_));
  }
}

Component& Component::page_script(std::string source, bool main_frame_only) {
  script_ = PageScript{std::move(source), main_frame_only};
  return *this;
}
Component& Component::on_setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Component& Component::on_command(CommandHandler handler) {
  command_ = std::move(handler);
  return *this;
}
Component& Component::on_navigation(NavigationHook hook) {
  navigation_ = std::move(hook);
  return *this;
}
Component& Component::on_window_created(WindowCreatedHook hook) {
  window_created_ = std::move(hook);
  return *this;
}
Component& Component::on_run_event(RunEventHook hook) {
  run_event_ = std::move(hook);
  return *this;
}

}  // namespace velmor::framework
