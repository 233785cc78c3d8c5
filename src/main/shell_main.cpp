#include "src/main/shell_main.hpp"

#include <string>
#include <utility>

#include "components/opener/opener.hpp"
#include "components/updater/component.hpp"
#include "components/window_state/component.hpp"
#include "framework/app.hpp"
#include "framework/context_bridge.hpp"
#include "framework/gtk/gtk_engine.hpp"
#include "lib/core/panic.hpp"
#include "src/app/main_window_setup.hpp"
#include "src/downloads/framework_handlers.hpp"
#include "src/main/context_step.hpp"

namespace velmor::shell {

int shell_main(int argc, char** argv) {
  static_cast<void>(argc);
  static_cast<void>(argv);
  // The builder with the framework's defaults.
  framework::Builder builder;
  // The components, initialised in this order when the application is built.
  builder.component(opener::component());
  builder.component(window_state::window_state_component());
  builder.component(updater::make_updater_component());
  // The one page command, and the step that opens the window once the loop is ready.
  builder.command_handler(downloads::make_shell_command_handler(reveal_with_opener));
  builder.setup(main_window_setup);
  // The context is built on its own thread; the framework takes it over whole.
  framework::FrameworkContext context = framework::from_app_context(run_context_step());
  // A build that fails ends the process with its reason.
  auto app = std::move(builder).build(std::move(context), framework::gtk::make_engine());
  if (!app) velmor::panic(std::string(framework::build_failure_prefix) + app.error().text);
  // Never returns: the process ends inside the loop.
  framework::run(std::move(*app));
}

}  // namespace velmor::shell
