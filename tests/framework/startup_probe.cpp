// A small program that starts the framework on the headless engine the way
// shell_main does and fails (or ends) at the step named by its argument, so
// tests can check what the real process writes and how it exits.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "framework/app.hpp"
#include "framework/headless/headless_engine.hpp"
#include "lib/core/panic.hpp"
#include "platform/thread_id.hpp"

namespace {

using namespace velmor;
using namespace velmor::framework;

// The process really ends here, as with the real engine.
struct ExitingEngine : headless::Engine {
  [[noreturn]] void end_process(int code) override {
    std::fflush(stdout);
    ::_exit(code);
  }
};

int start(const std::string& scenario) {
  Builder builder;
  if (scenario == "reserved-name") builder.component(Component("core"));
  builder.component(Component("opener"));
  builder.component(Component("updater").on_setup([scenario](AppHandle&, const nlohmann::json&) -> Result<void> {
    if (scenario == "component-failure") {
      return fail(
          "Error deserializing 'plugins.updater': The configured updater endpoint must use a secure protocol like `https`.");
    }
    return {};
  }));
  builder.setup([scenario](AppHandle& app) -> Result<void> {
    if (scenario == "setup-failure") return fail("the webview cannot be created");
    auto url = url::parse("https://velmor.test/");
    auto window = WindowBuilder(app, "main", *url).title("Velmor AI").build();
    if (!window) return fail(window.error().text);
    return {};
  });
  auto engine = std::make_shared<ExitingEngine>();
  if (scenario == "runtime-failure") engine->init_failure = "cannot open the display";
  engine->driver = [](headless::Engine& e) {
    std::puts("loop running");
    e.close("main");
  };
  auto app = std::move(builder).build(FrameworkContext{}, engine);
  if (!app) velmor::panic(std::string(build_failure_prefix) + app.error().text);
  run(std::move(*app));
  std::puts("after run");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  velmor::set_thread_id_source(&velmor::platform::current_thread_id);
  std::string scenario = argc > 1 ? argv[1] : "";
  return velmor::run_main_thread([&] { return start(scenario); });
}
