// The opener component on the GTK engine with the shipped access-control data,
// in window "main" of the address given: what the shell registers of the
// opener, without the rest of the shell.
// Usage: opener-e2e-app <start url>

#include <string>

#include "components/opener/opener.hpp"
#include "context/app_context.hpp"
#include "framework/app.hpp"
#include "framework/context_bridge.hpp"
#include "framework/gtk/gtk_engine.hpp"
#include "lib/core/panic.hpp"
#include "platform/thread_id.hpp"

namespace {

using namespace velmor;

int start(const std::string& start_url) {
  framework::Builder builder;
  builder.component(opener::component());
  builder.setup([start_url](framework::AppHandle& app) -> Result<void> {
    auto url = url::parse(start_url);
    if (!url) velmor::panic("bad start URL");
    auto window = framework::WindowBuilder(app, "main", *url).title("Opener test").inner_size(1000, 800).build();
    if (!window) return fail(window.error().text);
    return {};
  });
  auto app = std::move(builder).build(framework::from_app_context(context::build_app_context({})),
                                      framework::gtk::make_engine());
  if (!app) velmor::panic(std::string(framework::build_failure_prefix) + app.error().text);
  framework::run(std::move(*app));
}

}  // namespace

int main(int argc, char** argv) {
  velmor::set_thread_id_source(&velmor::platform::current_thread_id);
  std::string url = argc > 1 ? argv[1] : "https://velmor.ai/";
  return velmor::run_main_thread([&] { return start(url); });
}
