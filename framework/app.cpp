/*
 * Builds and runs the application. Builder gathers components, a command handler, a setup step and
 * managed state, and build moves them into one shared AppShared record once the engine has
 * started. Start-up runs context state, then builder state, then each component's setup in order
 * of addition. run takes the record from the App and hands the calling thread to the engine's
 * loop.
 */
#include "framework/app.hpp"

#include <cstdlib>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "framework/detail/app_shared.hpp"
#include "framework/page_bridge.hpp"
#include "lib/core/panic.hpp"

namespace velmor::framework {

namespace {

// The debug form of a text: quoted, with quote, backslash and control characters escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

App::App(std::shared_ptr<detail::AppShared> shared) : shared_(std::move(shared)) {}
AppHandle App::handle() const { return AppHandle(shared_); }
// Shutting down before the reset ends the application even while AppHandle copies still hold the
// record. A second call finds shared_ empty and does nothing.
void App::discard() {
  if (shared_) shared_->shutdown();
  shared_.reset();
}

Builder::Builder()
    : command_handler_([](PageCall&) { return false; }), setup_([](AppHandle&) -> Result<void> { return {}; }),
      key_(make_bridge_key()) {}

Builder& Builder::component(Component component) {
  for (const auto& existing : components_) {
    if (existing.name() == component.name()) {
      velmor::panic(fmt::format("valid plugin names must be unique: `{}` is registered twice", component.name()));
    }
  }
  components_.push_back(std::move(component));
  return *this;
}

Builder& Builder::command_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

Result<App> Builder::build(FrameworkContext context, std::shared_ptr<Engine> engine) && {
  if (!engine) return fail("Runtime(\"no engine\")");
  // The engine starts before any shared state exists, so a failed start leaves nothing to shut
  // down.
  if (auto started = engine->init(context.identifier); !started) {
    return fail("Runtime(" + debug_quoted(started.error().text) + ")");
  }
  auto shared = std::make_shared<detail::AppShared>();
  shared->engine = std::move(engine);
  shared->context = std::move(context);
  shared->command_handler = std::move(command_handler_);
  shared->setup = std::move(setup_);
  shared->key = key_;
  shared->bridge_script = bridge_script(key_, shared->engine->os_name());
  shared->components = std::move(components_);

  AppHandle app(shared);
  // Context state goes in first, and the list is cleared so those initialisers cannot run again.
  // State added through manage follows.
  for (auto& initialise : shared->context.initial_state) initialise(app);
  shared->context.initial_state.clear();
  for (auto& initialise : state_) initialise(app);
  for (auto& component : shared->components) {
    if (!component.setup_) continue;
    nlohmann::json config = app.component_config(component.name());
    // A failing setup shuts the record down before returning, so components already initialised do
    // not outlive the failed build.
    if (auto ready = component.setup_(app, config); !ready) {
      std::string error = "PluginInitialization(" + debug_quoted(component.name()) + ", " +
                          debug_quoted(ready.error().text) + ")";
      shared->shutdown();
      return fail(std::move(error));
    }
  }
  return App(std::move(shared));
}

void run(App app) {
  std::shared_ptr<detail::AppShared> shared = std::move(app.shared_);
  {
    std::lock_guard lock(shared->loop_mutex);
    shared->ui_thread = std::this_thread::get_id();
  }
  int code = shared->engine->run_loop([&shared] { shared->on_ready(); });
  shared->emit_run_event({RunEvent::Kind::Exit, code});
  // The engine is copied out first, because shared is reset before end_process is called.
  std::shared_ptr<Engine> engine = shared->engine;
  shared->shutdown();
  shared.reset();
  engine->end_process(code);
  // Keeps the [[noreturn]] promise if end_process returns.
  std::abort();
}

}  // namespace velmor::framework
