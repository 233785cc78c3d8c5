#include "components/updater/component.hpp"

#include "components/updater/settings.hpp"

namespace velmor::updater {

framework::Component make_updater_component() {
  framework::Component component{std::string(component_name)};
  component.on_setup([](framework::AppHandle& app, const nlohmann::json& config) -> Result<void> {
    auto settings = read_settings(config);
    // The build error names the section as well as the cause.
    if (!settings) return fail("Error deserializing 'plugins.updater': " + settings.error().text);
    app.manage(UpdaterState{std::move(*settings), {}});
    return {};
  });
  return component;
}

}  // namespace velmor::updater
