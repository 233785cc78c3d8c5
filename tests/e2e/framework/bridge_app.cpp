// The framework on the GTK engine with marker scripts and a recording
// component, for end-to-end checks of the engine itself: window settings,
// script order, the page bridge and its access test, navigations and exit.
// Usage: framework-e2e-app <start url>

#include <cstdio>
#include <string>

#include "context/app_context.hpp"
#include "framework/app.hpp"
#include "framework/context_bridge.hpp"
#include "framework/gtk/gtk_engine.hpp"
#include "lib/core/panic.hpp"
#include "platform/thread_id.hpp"

namespace {

using namespace velmor;
using namespace velmor::framework;

// Builds script text that appends name to window.__velmorOrder, creating the array on first use,
// so the page keeps the order in which its scripts ran.
std::string marker(const std::string& name) {
  return "window.__velmorOrder = (window.__velmorOrder || []).concat([\"" + name + "\"]);";
}

// Flushing after each line lets a process reading stdout see every report as soon as it is
// printed.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int start(const std::string& start_url) {
  Builder builder;
  // The component's script calls as early as a page script can: before the
  // relay may be ready, so the call is held and sent once it is.
  const std::string early =
      marker("opener") +
      " window.__velmorEarly = window.__VELMOR__.invoke('plugin:opener|open_url', { url: 'https://early.test/' });";
  // The handler prints the call key, the JSON arguments or <bytes> for a binary payload, and the
  // calling page URL, then resolves with "opened". Returning true marks the call as handled.
  builder.component(Component("opener").page_script(early).on_command([](PageCall& call) {
    const auto* args = std::get_if<nlohmann::json>(&call.args);
    say("call " + call.key + " " + (args ? args->dump() : "<bytes>") + " from " + call.caller_url.href());
    call.reply.resolve("opened");
    return true;
  }));
  builder.component(Component("window-state").on_window_created([](AppHandle&, Window& window) {
    auto built_size = window.inner_size();
    auto built_position = window.outer_position();
    // Size and position may each be missing, and the line is printed only when both are known.
    if (built_size && built_position) {
      say("created at " + std::to_string(built_position->x) + "," + std::to_string(built_position->y) + " " +
          std::to_string(built_size->width) + "x" + std::to_string(built_size->height));
    }
    auto monitors = window.available_monitors();
    if (monitors) {
      for (const auto& m : *monitors) {
        // The scale factor is cut to an int, so 1.5 prints as 1.
        say("monitor " + std::to_string(m.position.x) + "," + std::to_string(m.position.y) + " " +
            std::to_string(m.size.width) + "x" + std::to_string(m.size.height) + " scale " +
            std::to_string(static_cast<int>(m.scale_factor)));
      }
    }
    // The callback holds window by reference and reads its size and maximized state only when a
    // close is requested.
    window.on_event([&window](const WindowEvent& event) {
      switch (event.kind) {
        case WindowEvent::Kind::Resized:
          say("resized " + std::to_string(event.size.width) + "x" + std::to_string(event.size.height));
          break;
        case WindowEvent::Kind::Moved:
          say("moved " + std::to_string(event.position.x) + "," + std::to_string(event.position.y));
          break;
        case WindowEvent::Kind::CloseRequested: {
          auto size = window.inner_size();
          auto maximized = window.is_maximized();
          // An unknown size or maximized state prints "?" and does not fail.
          say("close requested " + (size ? std::to_string(size->width) + "x" + std::to_string(size->height) : "?") +
              " maximized " + (maximized ? std::to_string(*maximized) : "?"));
          break;
        }
        case WindowEvent::Kind::Destroyed: say("destroyed"); break;
      }
    });
  }));
  builder.component(Component("updater").on_run_event([](AppHandle&, const RunEvent& event) {
    // Only the exit event is reported, together with its exit code.
    if (event.kind == RunEvent::Kind::Exit) say("exit report " + std::to_string(event.exit_code));
  }));
  builder.command_handler([](PageCall& call) {
    // Returning false marks commands other than save_download as not handled here.
    if (call.command != "save_download") return false;
    // JSON arguments that carry an "unanswered" key are acknowledged but never resolved or
    // rejected, so the promise on the page stays pending.
    if (const auto* json = std::get_if<nlohmann::json>(&call.args); json && json->contains("unanswered")) {
      say("call save_download left unanswered");
      return true;
    }
    const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.args);
    say("call save_download " + (bytes ? std::to_string(bytes->size()) + " bytes" : std::string("json")));
    // Every other save_download call, binary or JSON, is rejected with "not saved" after its kind
    // is printed.
    call.reply.reject("not saved");
    return true;
  });
  builder.setup([start_url](AppHandle& app) -> Result<void> {
    auto url = url::parse(start_url);
    // A start URL that does not parse panics before any window is built.
    if (!url) velmor::panic("bad start URL");
    auto window = WindowBuilder(app, "main", *url)
                      .title("Velmor AI")
                      .inner_size(1280, 840)
                      .min_inner_size(900, 600)
                      .center()
                      .user_agent("Mozilla/5.0 (Windows) AppleWebKit/537.36 VelmorDesktop/1.1.2")
                      .on_navigation([](const url::Url& target) {
                        say("navigation " + target.href());
                        // Every navigation is printed, and only the path /blocked is refused.
                        return target.pathname() != "/blocked";
                      })
                      .on_download([](std::shared_ptr<Window> webview, WebviewDownloadEvent& event) {
                        if (auto* start = std::get_if<WebviewDownloadEvent::Starting>(&event.event)) {
                          say("download start " + webview->label() + " " + start->url.href());
                          // A download of /refused.bin is refused at its start.
                          if (start->url.pathname() == "/refused.bin") return false;
                          // Other downloads keep their folder but get a prefixed name, so
                          // /tmp/a.bin becomes /tmp/saved-a.bin.
                          start->destination = start->destination.parent_path() /
                                               ("saved-" + start->destination.filename().string());
                          return true;
                        }
                        // Any event that is not Starting is read as Finished; a missing path
                        // prints "-".
                        const auto& done = std::get<WebviewDownloadEvent::Finished>(event.event);
                        say("download finished " + done.url.href() + " " + (done.path ? done.path->string() : "-") +
                            " " + (done.success ? "ok" : "failed"));
                        return true;
                      })
                      .initialization_script(marker("window-1"))
                      .initialization_script(marker("window-2"))
                      .build();
    // A window that fails to build fails setup with the error text.
    if (!window) return fail(window.error().text);
    return {};
  });
  // The app runs on the GTK engine with a context from build_app_context; a build error panics
  // with build_failure_prefix in front of the message.
  auto app = std::move(builder).build(from_app_context(context::build_app_context({})), gtk::make_engine());
  if (!app) velmor::panic(std::string(build_failure_prefix) + app.error().text);
  // run takes ownership of the built app.
  run(std::move(*app));
}

}  // namespace

int main(int argc, char** argv) {
  // The source of thread ids is set before any work runs on the main thread.
  velmor::set_thread_id_source(&velmor::platform::current_thread_id);
  // Without an argument the app opens a built-in default start URL.
  std::string url = argc > 1 ? argv[1] : "https://velmor.ai/";
  // start runs inside run_main_thread, and its result becomes the exit code of the process.
  return velmor::run_main_thread([&] { return start(url); });
}
