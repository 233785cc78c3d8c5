// Window "main" on the GTK engine with the window-state component registered
// as the shell registers it, for end-to-end checks of the remembered geometry.
// Usage: window-state-e2e-app <start url>

#include <string>

#include "components/window_state/component.hpp"
#include "framework/app.hpp"
#include "framework/gtk/gtk_engine.hpp"
#include "lib/core/panic.hpp"
#include "platform/thread_id.hpp"
#include "velmor/build_settings.hpp"

namespace {

using namespace velmor;

int start(const std::string& start_url) {
  framework::Builder builder;
  window_state::Settings settings;
  // Every state kind is remembered, in the file named here, the same as the shell's registration.
  settings.file_name = ".window-state.json";
  settings.kinds = window_state::StateKinds::all();
  builder.component(window_state::window_state_component(settings));
  builder.setup([start_url](framework::AppHandle& app) -> Result<void> {
    auto url = url::parse(start_url);
    // A start URL that does not parse ends the process with a panic, not with a setup error.
    if (!url) velmor::panic("bad start URL");
    auto window = framework::WindowBuilder(app, "main", *url)
                      .title("Velmor AI")
                      .inner_size(1280, 840)
                      .min_inner_size(900, 600)
                      .center()
                      .build();
    // A window that fails to build is returned as a setup error, which the framework treats as
    // fatal.
    if (!window) return fail(window.error().text);
    return {};
  });
  // Only the identifier is filled in; every other context field keeps its default.
  framework::FrameworkContext context;
  context.identifier = std::string(build::identifier);
  auto app = std::move(builder).build(std::move(context), framework::gtk::make_engine());
  if (!app) velmor::panic(std::string(framework::build_failure_prefix) + app.error().text);
  framework::run(std::move(*app));
}

}  // namespace

int main(int argc, char** argv) {
  // The thread id source is set before anything runs on the main thread; without an argument the
  // default start page is used.
  velmor::set_thread_id_source(&velmor::platform::current_thread_id);
  const std::string url = argc > 1 ? argv[1] : "https://velmor.ai/";
  return velmor::run_main_thread([&] { return start(url); });
}
