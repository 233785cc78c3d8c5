// The opener component on the GTK engine with the shipped access-control data,
// in window "main" of the address given: what the shell registers of the
// opener, without the rest of the shell.
// Usage: opener-e2e-app <start url>

#include <memory>
#include <mutex>
#include <string>

#include "components/opener/opener.hpp"
#include "context/app_context.hpp"
#include "context/permissions/check_open_url.hpp"
#include "framework/app.hpp"
#include "framework/context_bridge.hpp"
#include "framework/gtk/gtk_engine.hpp"
#include "lib/core/panic.hpp"
#include "platform/thread_id.hpp"

namespace {

using namespace velmor;

opener::ScopeTest shipped_scope() {
  struct Held {
    context::AppContext context = context::build_app_context({});
    std::mutex lock;
  };
  auto held = std::make_shared<Held>();
  return [held](std::string_view address, std::optional<std::string_view> program) {
    std::lock_guard guard(held->lock);
    return permissions::check_open_url(held->context.access_control, address, program);
  };
}

int start(const std::string& start_url) {
  framework::Builder builder;
  builder.component(opener::component({opener::system_services(), shipped_scope()}));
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
