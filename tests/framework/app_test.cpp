/*
 * Tests the framework's Builder, App, Window and page-call dispatch against the headless engine,
 * which records windows, operations and replies instead of showing anything. Most window tests use
 * WindowFixture: make_app registers three logging components and an application command handler,
 * run_with_main adds a setup step that builds window "main", and run_to_end runs the app with a
 * driver that injects navigations, calls, downloads and closes. Failures the framework treats as
 * fatal are caught by panic_message as PanicUnwind. Table-driven tests replace engine before each
 * case, so records from one case never reach the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "framework/app.hpp"
#include "framework/background.hpp"
#include "framework/detail/call_lane.hpp"
#include "framework/headless/headless_engine.hpp"
#include "lib/core/panic.hpp"
#include "tests/framework/harness.hpp"

namespace velmor::framework {
namespace {

using ::testing::ElementsAre;
using testing::granting_context;
using ::testing::HasSubstr;
using testing::must_parse;
using testing::run_to_end;
using ::testing::StartsWith;

// Runs body and returns the message of the panic it unwinds with, or "<no panic>" if it returns
// normally; any other exception passes through to the test.
std::string panic_message(const std::function<void()>& body) {
  try {
    body();
  } catch (const PanicUnwind& unwind) {
    return unwind.message;
  }
  return "<no panic>";
}

// Both "core" and "velmor" are refused at construction, and a second component under a name
// already registered on the same builder panics too.
TEST(ComponentNames, ReservedAndRepeatedNamesAreFatal) {
  for (const char* name : {"core", "velmor"}) {
    EXPECT_THAT(panic_message([&] { Component component(name); }), StartsWith("valid plugin")) << name;
  }
  Builder builder;
  builder.component(Component("opener"));
  EXPECT_THAT(panic_message([&] { builder.component(Component("opener")); }), StartsWith("valid plugin"));
  // Names that only resemble reserved ones are fine.
  for (const char* name : {"Core", "core2", "velmor-x", "window-state"}) {
    EXPECT_EQ(panic_message([&] { Component component(name); }), "<no panic>") << name;
  }
}

TEST(Build, InitialisesComponentsInOrderWithTheirSections) {
  std::vector<std::string> seen;
  Builder builder;
  // Setup hooks run in registration order. Each gets its own section of component_settings, or
  // null when it has none, and a section with no registered component ("unregistered") is ignored.
  for (const char* name : {"opener", "window-state", "updater"}) {
    builder.component(Component(name).on_setup([&seen, name](AppHandle&, const nlohmann::json& config) -> Result<void> {
      seen.push_back(std::string(name) + "=" + config.dump());
      return {};
    }));
  }
  auto context = granting_context();
  context.component_settings = {{"updater", {{"pubkey", "k"}}}, {"unregistered", 1}};
  auto engine = std::make_shared<headless::Engine>();
  auto app = std::move(builder).build(std::move(context), engine);
  ASSERT_TRUE(app.has_value()) << app.error().text;
  EXPECT_THAT(seen, ElementsAre("opener=null", "window-state=null", R"(updater={"pubkey":"k"})"));
  // Building runs the component setup hooks but neither starts the engine loop nor creates any
  // window; discard drops the app without running it.
  EXPECT_FALSE(engine->loop_started());
  EXPECT_TRUE(engine->created_labels().empty());
  app->discard();
}

TEST(Build, FirstFailingComponentStopsTheBuildAndIsNamed) {
  std::vector<std::string> seen;
  Builder builder;
  builder.component(Component("opener").on_setup([&](AppHandle&, const nlohmann::json&) -> Result<void> {
    seen.push_back("opener");
    return {};
  }));
  builder.component(Component("updater").on_setup([&](AppHandle&, const nlohmann::json&) -> Result<void> {
    seen.push_back("updater");
    // This error ends the build, so "late" is never set up. The build error names the failing
    // component in the PluginInitialization("name", "text") form.
    return fail("The configured updater endpoint must use a secure protocol like `https`.");
  }));
  builder.component(Component("late").on_setup([&](AppHandle&, const nlohmann::json&) -> Result<void> {
    seen.push_back("late");
    return {};
  }));
  auto app = std::move(builder).build(granting_context(), std::make_shared<headless::Engine>());
  ASSERT_FALSE(app.has_value());
  EXPECT_EQ(
      app.error().text,
      R"(PluginInitialization("updater", "The configured updater endpoint must use a secure protocol like `https`."))");
  EXPECT_THAT(seen, ElementsAre("opener", "updater"));
}

TEST(Build, DiagnosticFormEscapesQuotesAndEngineFailureIsARuntimeError) {
  Builder builder;
  builder.component(Component("x").on_setup(
      [](AppHandle&, const nlohmann::json&) -> Result<void> { return fail("say \"no\"\\\n"); }));
  auto app = std::move(builder).build(granting_context(), std::make_shared<headless::Engine>());
  ASSERT_FALSE(app.has_value());
  EXPECT_EQ(app.error().text, R"(PluginInitialization("x", "say \"no\"\\\n"))");

  auto engine = std::make_shared<headless::Engine>();
  // An engine that fails to initialise gives Runtime("...") instead of a component error, even
  // when no components are registered.
  engine->init_failure = "no display";
  auto second = Builder().build(granting_context(), engine);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text, R"(Runtime("no display"))");
}

// Events in the order the hooks see them, shared by the component and the test's setup step.
struct Trace {
  std::vector<std::string> events;
};

// Builds an app with one component, "first", that traces its setup and every run event, plus the
// given setup step. A build failure is thrown so the test stops at once.
App traced_app(Trace& trace, const std::shared_ptr<headless::Engine>& engine, SetupStep setup) {
  Builder builder;
  builder.component(Component("first")
                        .on_setup([&trace](AppHandle&, const nlohmann::json&) -> Result<void> {
                          trace.events.push_back("setup first");
                          return {};
                        })
                        .on_run_event([&trace](AppHandle&, const RunEvent& event) {
                          // Indexed by the event kind's value, so the trace depends on the kinds
                          // being ordered ready, exit-requested, exit.
                          static const char* names[] = {"ready", "exit-requested", "exit"};
                          trace.events.push_back(std::string("first ") + names[static_cast<int>(event.kind)] + " " +
                                                 std::to_string(event.exit_code));
                        }));
  builder.setup(std::move(setup));
  auto app = std::move(builder).build(granting_context(), engine);
  if (!app) throw std::runtime_error(app.error().text);
  return std::move(*app);
}

TEST(Run, SetupRunsOnceAtReadyThenLastWindowClosedEndsWithZero) {
  Trace trace;
  auto engine = std::make_shared<headless::Engine>();
  int setups = 0;
  App app = traced_app(trace, engine, [&](AppHandle& handle) -> Result<void> {
    ++setups;
    // "windows 0" shows that the setup step runs after every component setup and before any window
    // exists.
    trace.events.push_back("setup step, windows " + std::to_string(handle.windows().size()));
    auto window = WindowBuilder(handle, "main", must_parse("https://granted.test/")).build();
    if (!window) return fail(window.error().text);
    return {};
  });
  // Closing the only window ends the loop with code 0. Ready comes after the setup step, the
  // driver runs after ready, then exit-requested and exit each carry the code.
  int code = run_to_end(std::move(app), engine, [&](headless::Engine& e) {
    trace.events.push_back("loop");
    e.close("main");
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(setups, 1);
  EXPECT_THAT(trace.events, ElementsAre("setup first", "setup step, windows 0", "first ready 0", "loop",
                                        "first exit-requested 0", "first exit 0"));
  ASSERT_NE(engine->window("main"), nullptr);
  // The record stays in the engine after the close and is marked released.
  EXPECT_TRUE(engine->window("main")->released);
}

TEST(Run, SetupFailureIsFatalWithTheFixedPrefix) {
  Trace trace;
  auto engine = std::make_shared<headless::Engine>();
  App app = traced_app(trace, engine, [](AppHandle&) -> Result<void> { return fail("webview missing"); });
  // A failing setup step panics in run with the fixed two-part prefix ahead of the step's own
  // text.
  EXPECT_EQ(panic_message([&] { run_to_end(std::move(app), engine, nullptr); }),
            "Failed to setup app: error encountered during setup hook: webview missing");
  // No ready report reaches the components, and no exit report.
  EXPECT_THAT(trace.events, ElementsAre("setup first"));
}

TEST(Run, ExitRequestedFromAnotherThreadStopsTheLoopWithItsCode) {
  Trace trace;
  auto engine = std::make_shared<headless::Engine>();
  App app = traced_app(trace, engine, [](AppHandle& handle) -> Result<void> {
    // A handle copy is moved to another thread and asks for exit 3 there. The join makes the
    // request before the setup step returns, yet components still hear ready first and then the
    // requested code.
    std::thread([handle] { handle.exit(3); }).join();
    return {};
  });
  EXPECT_EQ(run_to_end(std::move(app), engine, nullptr), 3);
  EXPECT_THAT(trace.events, ElementsAre("setup first", "first ready 0", "first exit-requested 3", "first exit 3"));
}

TEST(ManagedState, OneValuePerTypeAndAMissingTypeIsFatal) {
  struct Counter {
    int value;
  };
  struct Missing {};
  Builder builder;
  // Managed state holds one value per type; a second manage of the same type through any handle
  // copy returns false and keeps the first value.
  builder.manage(Counter{1});
  auto app = std::move(builder).build(granting_context(), std::make_shared<headless::Engine>());
  ASSERT_TRUE(app.has_value());
  AppHandle handle = app->handle();
  AppHandle clone = handle;
  EXPECT_EQ(handle.state<Counter>().value, 1);
  EXPECT_FALSE(clone.manage(Counter{2}));
  // Handle copies share one store, so a write through the clone is read back through the original.
  clone.state<Counter>().value = 5;
  EXPECT_EQ(handle.state<Counter>().value, 5);
  // try_state returns nullptr for a type that was never managed, while state panics with a message
  // that names the type.
  EXPECT_EQ(handle.try_state<Missing>(), nullptr);
  EXPECT_THAT(panic_message([&] { handle.state<Missing>(); }), HasSubstr("Missing"));
  app->discard();
}

TEST(Background, TasksRunOffTheCallingThreadAndAPanicEndsOnlyTheTask) {
  BackgroundRuntime runtime;
  std::promise<std::thread::id> ran_on;
  auto ran = ran_on.get_future();
  // The panicking task ends alone: its wait returns, and the same runtime still runs the next task
  // on a thread other than the caller's.
  runtime.spawn([] { velmor::panic("task failed"); }).wait();
  runtime.spawn([&] { ran_on.set_value(std::this_thread::get_id()); }).wait();
  EXPECT_NE(ran.get(), std::this_thread::get_id());
}

// Workers detached as soon as they start, hundreds at once, as a page's calls
// may ask: each one runs, as a named worker.
TEST(Background, EveryTaskOfABurstRuns) {
  struct Tally {
    std::mutex mutex;
    std::condition_variable changed;
    int ran = 0;
    int unnamed = 0;
  };
  constexpr int tasks = 500;
  // The tally is shared by every task, so it stays valid even if a task runs after the loop has
  // moved on.
  auto tally = std::make_shared<Tally>();
  BackgroundRuntime runtime;
  for (int i = 0; i < tasks; ++i) {
    (void)runtime.spawn([tally] {
      std::lock_guard lock(tally->mutex);
      ++tally->ran;
      if (velmor::current_thread_name() != "background-worker") ++tally->unnamed;
      tally->changed.notify_all();
    });
  }
  std::unique_lock lock(tally->mutex);
  // Waits up to 60 seconds for all 500 tasks. The predicate is checked under the lock, so
  // notifications sent before the wait began are not lost and spurious wakeups are ignored.
  EXPECT_TRUE(tally->changed.wait_for(lock, std::chrono::seconds(60), [&] { return tally->ran == tasks; }))
      << tally->ran << " of " << tasks << " tasks ran";
  EXPECT_EQ(tally->unnamed, 0);
}

struct WindowFixture : ::testing::Test {
  std::shared_ptr<headless::Engine> engine = std::make_shared<headless::Engine>();
  std::vector<std::string> log;

  // Opener answers every command it gets with {"opened": true} and refuses navigation to the path
  // /refused-by-first; window-state allows every navigation; frames only adds a page script for
  // every frame.
  App make_app(std::function<void(Builder&)> extra = nullptr) {
    Builder builder;
    builder.component(Component("opener")
                          .page_script("opener();")
                          .on_command([this](PageCall& call) {
                            log.push_back("opener " + call.command);
                            call.reply.resolve({{"opened", true}});
                            return true;
                          })
                          .on_navigation([this](Window&, const url::Url& url) {
                            log.push_back("opener nav " + url.href());
                            return url.pathname() != "/refused-by-first";
                          }));
    builder.component(Component("window-state").on_navigation([this](Window&, const url::Url& url) {
      log.push_back("window-state nav " + url.href());
      return true;
    }));
    builder.component(Component("frames").page_script("frames();", false));
    // The application handler takes only save_download, rejecting it with "disk full", and
    // declines every other command by returning false.
    builder.command_handler([this](PageCall& call) {
      if (call.command != "save_download") return false;
      log.push_back("app " + call.command + " " + call.window_label + " " + call.caller_url.href());
      call.reply.reject("disk full");
      return true;
    });
    // extra runs before build, so a test can add components, handlers or a setup step.
    if (extra) extra(builder);
    // The bridge key is read before build consumes the builder; tests send it with their calls as
    // the page bridge key.
    key = builder.bridge_key();
    auto app = std::move(builder).build(granting_context(), engine);
    if (!app) throw std::runtime_error(app.error().text);
    return std::move(*app);
  }

  // Builds window "main" in the setup step and runs `driver`.
  int run_with_main(std::function<void(WindowBuilder&)> configure, std::function<void(headless::Engine&)> driver,
                    std::function<void(Builder&)> extra = nullptr) {
    // The caller's extra runs before this setup step is added, so components it registers are set
    // up first.
    App app = make_app([&](Builder& builder) {
      if (extra) extra(builder);
      builder.setup([configure](AppHandle& handle) -> Result<void> {
        WindowBuilder window(handle, "main", must_parse("https://granted.test/"));
        // configure runs before build so it can set window options; a null configure leaves the
        // default window.
        if (configure) configure(window);
        auto built = window.build();
        if (!built) return fail(built.error().text);
        return {};
      });
    });
    return run_to_end(std::move(app), engine, std::move(driver));
  }

  std::string key;
};

TEST_F(WindowFixture, BuilderSettingsReachTheEngineInLogicalPixels) {
  run_with_main(
      [](WindowBuilder& w) {
        w.title("Velmor AI").inner_size(1280, 840).min_inner_size(900, 600).center().user_agent("UA/1");
      },
      [](headless::Engine& e) {
        auto* record = e.window("main");
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->spec.url, "https://granted.test/");
        EXPECT_EQ(record->spec.title, "Velmor AI");
        EXPECT_EQ(record->spec.inner_size, (LogicalSize{1280, 840}));
        EXPECT_EQ(record->spec.min_inner_size, (LogicalSize{900, 600}));
        EXPECT_TRUE(record->spec.center);
        EXPECT_EQ(record->spec.user_agent, "UA/1");
        // center is applied by the engine: the recorded position is where the headless engine
        // places a centred 1280x840 window.
        EXPECT_EQ(record->position, (PhysicalPosition{320, 120}));
      });
}

TEST_F(WindowFixture, ABuilderToldNothingGivesTheDefaultWindow) {
  run_with_main(nullptr, [](headless::Engine& e) {
    // The defaults for a builder told nothing: title "Velmor", 800x600, no minimum size, no user
    // agent, not centred, and resizable, decorated, visible and focused.
    const EngineWindowSpec& spec = e.window("main")->spec;
    EXPECT_EQ(spec.label, "main");
    EXPECT_EQ(spec.title, "Velmor");
    EXPECT_EQ(spec.inner_size, (LogicalSize{800, 600}));
    EXPECT_EQ(spec.min_inner_size, std::nullopt);
    EXPECT_EQ(spec.user_agent, std::nullopt);
    EXPECT_FALSE(spec.center);
    EXPECT_TRUE(spec.resizable && spec.decorations && spec.visible && spec.focused);
  });
}

TEST_F(WindowFixture, ScriptsAreBridgeThenWrappedComponentScriptsThenTheWindowsOwn) {
  run_with_main([](WindowBuilder& w) { w.initialization_script("retry();").initialization_script("capture();"); },
                [this](headless::Engine& e) {
                  const auto& scripts = e.window("main")->spec.scripts;
                  // Five scripts in a fixed order. First comes the bridge script with the key and
                  // the os name, then each component's page script wrapped in a function call in
                  // registration order, then the window's own scripts in the order they were
                  // added.
                  ASSERT_EQ(scripts.size(), 5u);
                  EXPECT_THAT(scripts[0].source, HasSubstr("__VELMOR__"));
                  EXPECT_THAT(scripts[0].source, HasSubstr("\"" + key + "\""));
                  EXPECT_THAT(scripts[0].source, HasSubstr("os: \"headless\""));
                  EXPECT_EQ(scripts[1].source, "(function () { opener(); })();");
                  EXPECT_TRUE(scripts[1].main_frame_only);
                  EXPECT_EQ(scripts[2].source, "(function () { frames(); })();");
                  // Only the script added with page_script(..., false) runs in every frame; the
                  // others are main-frame only.
                  EXPECT_FALSE(scripts[2].main_frame_only);
                  EXPECT_EQ(scripts[3].source, "retry();");
                  EXPECT_EQ(scripts[4].source, "capture();");
                  EXPECT_TRUE(scripts[3].main_frame_only && scripts[4].main_frame_only);
                });
}

TEST_F(WindowFixture, LabelsAreCheckedAndUnique) {
  App app = make_app([](Builder& builder) {
    builder.setup([](AppHandle& handle) -> Result<void> {
      auto url = must_parse("https://granted.test/");
      // The empty label, a space, non-ASCII bytes and a dot are each refused with the same message
      // naming the allowed characters.
      for (const char* bad : {"", "main window", "m\xc3\xa4in", "a.b"}) {
        auto built = WindowBuilder(handle, bad, url).build();
        if (built) return fail(std::string("accepted label ") + bad);
        if (built.error().text != "Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.")
          return fail(built.error().text);
      }
      // This label uses every allowed kind of character at once: letters of both cases, a digit,
      // '-', '/', ':' and '_'.
      if (!WindowBuilder(handle, "a-b/c:d_E9", url).build()) return fail("refused a valid label");
      auto again = WindowBuilder(handle, "a-b/c:d_E9", url).build();
      // A second window under the same label fails with the "already exists" text, naming the
      // label in backticks.
      if (again || again.error().text != "a window with label `a-b/c:d_E9` already exists") return fail("duplicate");
      return {};
    });
  });
  EXPECT_EQ(run_to_end(std::move(app), engine, nullptr), 0);
}

TEST_F(WindowFixture, EngineFailureFailsTheBuildAndNoWindowIsKept) {
  // A window-creation failure from the engine fails the setup step, so run panics with the setup
  // prefix and the engine's text.
  engine->create_failure = "WebView2 runtime missing";
  EXPECT_EQ(panic_message([&] { run_with_main(nullptr, nullptr); }),
            "Failed to setup app: error encountered during setup hook: WebView2 runtime missing");
}

TEST_F(WindowFixture, WindowCreatedHooksRunInOrderBeforeBuildReturns) {
  std::vector<std::string> order;
  run_with_main([&](WindowBuilder&) { order.push_back("configure"); },
                [&](headless::Engine&) { order.push_back("loop"); },
                [&](Builder& builder) {
                  // on_window_created runs inside build, after the window is registered with the
                  // app (so get_window finds it) and before the driver runs.
                  builder.component(Component("watcher").on_window_created([&](AppHandle& app, Window& window) {
                    order.push_back("created " + window.label() +
                                    " registered=" + std::to_string(app.get_window("main") != nullptr));
                  }));
                });
  EXPECT_THAT(order, ElementsAre("configure", "created main registered=1", "loop"));
}

struct NavigationCase {
  std::string url;
  bool handler_answer;
  bool expected;
  std::vector<std::string> log;
};

TEST_F(WindowFixture, NavigationAsksTheHandlerThenTheComponentsInOrder) {
  // The window's handler is asked first, and a false from it stops the chain. Scheme and host
  // reach everyone lowercased. A false from opener keeps window-state from being asked. An address
  // that does not parse asks nobody and is allowed.
  const std::vector<NavigationCase> cases = {
      {"https://granted.test/a",
       true,
       true,
       {"handler https://granted.test/a", "opener nav https://granted.test/a",
        "window-state nav https://granted.test/a"}},
      {"HTTPS://Granted.TEST/b",
       true,
       true,
       {"handler https://granted.test/b", "opener nav https://granted.test/b",
        "window-state nav https://granted.test/b"}},
      {"https://elsewhere.test/", false, false, {"handler https://elsewhere.test/"}},
      {"https://granted.test/refused-by-first",
       true,
       false,
       {"handler https://granted.test/refused-by-first", "opener nav https://granted.test/refused-by-first"}},
      {"not a url", false, true, {}},
  };
  for (const auto& c : cases) {
    log.clear();
    // A fresh engine for each case, so no window record is carried over.
    engine = std::make_shared<headless::Engine>();
    bool answer = c.handler_answer;
    run_with_main(
        [&, answer](WindowBuilder& w) {
          w.on_navigation([this, answer](const url::Url& url) {
            log.push_back("handler " + url.href());
            return answer;
          });
        },
        [&](headless::Engine& e) { EXPECT_EQ(e.navigate("main", c.url), c.expected) << c.url; });
    EXPECT_EQ(log, c.log) << c.url;
  }
}

TEST_F(WindowFixture, AHandlerLearnsWhetherItsNavigationMayHandItsAddressOff) {
  std::vector<bool> seen;
  std::optional<AppHandle> app;
  run_with_main(
      [&](WindowBuilder& w) {
        // While the handler runs, navigation_may_hand_off reports the flag the engine passed with
        // that navigation.
        w.on_navigation([&](const url::Url&) {
          seen.push_back(app->navigation_may_hand_off());
          return false;
        });
      },
      [&](headless::Engine& e) {
        // The third argument of navigate is the hand-off flag, false here and true on the next
        // line.
        EXPECT_FALSE(e.navigate("main", "https://elsewhere.test/", false));
        EXPECT_FALSE(e.navigate("main", "https://elsewhere.test/", true));
        // The copied handle is dropped inside the driver, so the test's copy does not outlive the
        // run.
        app.reset();
      },
      [&](Builder& builder) {
        builder.component(Component("probe").on_setup([&](AppHandle& handle, const nlohmann::json&) -> Result<void> {
          app = handle;
          return {};
        }));
      });
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
}

TEST_F(WindowFixture, ACallsHeadAloneGetsTheRefusalItsDispatchWouldGive) {
  run_with_main(nullptr, [&](headless::Engine& e) {
    // refusal checks the key, the command and the caller's origin without dispatching: nullopt
    // means allowed, otherwise the refusal is a JSON-encoded string. An opaque "null" origin is
    // refused, and a wrong key gets its own refusal.
    EXPECT_EQ(e.refusal("main", key, "save_download", "https://granted.test/a", "https://granted.test"), std::nullopt);
    EXPECT_EQ(e.refusal("main", key, "save_download", "https://ads.test/frame", "https://ads.test"),
              "\"Command save_download not allowed by ACL\"");
    EXPECT_EQ(e.refusal("main", key, "save_download", "https://granted.test/a", "null"),
              "\"Command save_download not allowed by ACL\"");
    EXPECT_EQ(e.refusal("main", "not the key", "save_download", "https://granted.test/a", "https://granted.test"),
              "\"invalid page bridge key\"");
    // The refused body would have been answered alike.
    EXPECT_EQ(e.call("main", key, "save_download", nlohmann::json::object(), "https://ads.test/frame").value,
              "Command save_download not allowed by ACL");
    // A command name that is not UTF-8 is refused alike both ways, mended rather than thrown on.
    const std::string mangled = "save\xff";
    // The bad byte is mended in the refusal text, and the parsed refusal equals the value an
    // actual call replies with.
    auto refused = e.refusal("main", key, mangled, "https://ads.test/frame", "https://ads.test");
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(nlohmann::json::parse(*refused),
              e.call("main", key, mangled, nlohmann::json::object(), "https://ads.test/frame").value);
    EXPECT_EQ(nlohmann::json::parse(*refused), "Command save\xef\xbf\xbd not allowed by ACL");
  });
}

TEST_F(WindowFixture, DownloadsReachTheHandlerWhichMayMoveOrCancelThem) {
  std::vector<std::string> seen;
  run_with_main(
      [&](WindowBuilder& w) {
        w.on_download([&](std::shared_ptr<Window> webview, WebviewDownloadEvent& event) {
          // On Starting, returning false cancels the download, and a true return keeps whatever
          // destination the handler left.
          if (auto* start = std::get_if<WebviewDownloadEvent::Starting>(&event.event)) {
            seen.push_back(webview->label() + " start " + start->url.href() + " " + start->destination.string());
            if (start->url.pathname() == "/cancel") return false;
            start->destination = "/downloads/" + start->url.path_segments().back();
            return true;
          }
          auto& done = std::get<WebviewDownloadEvent::Finished>(event.event);
          seen.push_back("finished " + done.url.href() + " " + (done.path ? done.path->string() : "-") + " " +
                         (done.success ? "ok" : "failed"));
          return false;
        });
      },
      [&](headless::Engine& e) {
        EXPECT_EQ(e.start_download("main", "https://granted.test/f.zip", "/tmp/proposed"),
                  std::filesystem::path("/downloads/f.zip"));
        EXPECT_EQ(e.start_download("main", "https://granted.test/cancel", "/tmp/p"), std::nullopt);
        // An address that does not parse never reaches the handler: the start returns nullopt, and
        // the matching finish is dropped.
        EXPECT_EQ(e.start_download("main", "::bad::", "/tmp/p"), std::nullopt);
        e.finish_download("main", "https://granted.test/f.zip", std::filesystem::path("/downloads/f.zip"), true);
        e.finish_download("main", "https://granted.test/g.zip", std::nullopt, false);
        e.finish_download("main", "::bad::", std::nullopt, false);
      });
  EXPECT_THAT(seen, ElementsAre("main start https://granted.test/f.zip /tmp/proposed",
                                "main start https://granted.test/cancel /tmp/p",
                                "finished https://granted.test/f.zip /downloads/f.zip ok",
                                "finished https://granted.test/g.zip - failed"));
}

TEST_F(WindowFixture, DownloadWithoutHandlerGoesToTheProposedPath) {
  run_with_main(nullptr, [](headless::Engine& e) {
    // With no handler, the proposed path is used unchanged.
    EXPECT_EQ(e.start_download("main", "https://granted.test/f", "/tmp/f"), std::filesystem::path("/tmp/f"));
  });
}

// What the components set while the window is built is the state it first
// appears in: it is shown (and focused) only once they have all run.
TEST_F(WindowFixture, WindowIsShownOnlyAfterTheComponentsHaveSeenIt) {
  struct Seen {
    // Every field starts true, so a hook that never records a value cannot pass as hidden.
    bool built = true;
    bool visible = true;
    bool focused = true;
  };
  std::vector<Seen> seen;
  headless::WindowRecord* record = nullptr;
  run_with_main(
      nullptr,
      [&](headless::Engine& e) {
        record = e.window("main");
        ASSERT_NE(record, nullptr);
        EXPECT_TRUE(record->built);
        EXPECT_TRUE(record->visible);
        EXPECT_TRUE(record->focused);
        // The second component's size change and maximize are applied before the window is shown,
        // in the order they were asked.
        EXPECT_EQ(record->operations, (std::vector<std::string>{"set_inner_size 1000x700", "maximize"}));
      },
      [&](Builder& builder) {
        for (const char* name : {"first", "second"}) {
          builder.component(Component(name).on_window_created([&, name](AppHandle&, Window& window) {
            headless::WindowRecord* r = engine->window("main");
            ASSERT_NE(r, nullptr);
            seen.push_back({r->built, r->visible, r->focused});
            if (std::string_view(name) == "second") {
              // Inside the hook the window reports itself not visible.
              EXPECT_EQ(window.is_visible().value_or(true), false);
              (void)window.set_inner_size({1000, 700});
              (void)window.maximize();
            }
          }));
        }
      });
  ASSERT_EQ(seen.size(), 2u);
  // Both components saw the window unbuilt, hidden and unfocused.
  for (const Seen& s : seen) EXPECT_FALSE(s.built || s.visible || s.focused);
}

TEST_F(WindowFixture, WindowOperationsAndEventsReachTheWindowType) {
  std::vector<std::string> events;
  run_with_main(
      nullptr,
      [&](headless::Engine& e) {
        auto app_window = e.window("main");
        ASSERT_NE(app_window, nullptr);
        (void)app_window;
      },
      [&](Builder& builder) {
        builder.component(Component("watch").on_window_created([&](AppHandle&, Window& window) {
          window.on_event([&](const WindowEvent& event) {
            switch (event.kind) {
              case WindowEvent::Kind::Resized:
                events.push_back("resized " + std::to_string(event.size.width) + "x" +
                                 std::to_string(event.size.height));
                break;
              case WindowEvent::Kind::Moved:
                events.push_back("moved " + std::to_string(event.position.x) + "," + std::to_string(event.position.y));
                break;
              case WindowEvent::Kind::CloseRequested: events.push_back("close requested"); break;
              case WindowEvent::Kind::Destroyed: events.push_back("destroyed"); break;
            }
          });
          // On the headless engine, operations take effect at once and read back: the size set is
          // the size read, and maximize is reported.
          EXPECT_TRUE(window.set_inner_size({100, 200}).has_value());
          EXPECT_TRUE(window.maximize().has_value());
          EXPECT_EQ(window.is_maximized().value_or(false), true);
          EXPECT_EQ(window.inner_size().value_or(PhysicalSize{}), (PhysicalSize{100, 200}));
          auto monitors = window.available_monitors();
          ASSERT_TRUE(monitors.has_value());
          EXPECT_EQ(monitors->size(), 1u);
        }));
      });
  // The windows left open are closed when the driver returns.
  EXPECT_THAT(events, ElementsAre("close requested", "destroyed"));
  // Only the two operations the component asked for are recorded.
  EXPECT_THAT(engine->window("main")->operations, ElementsAre("set_inner_size 100x200", "maximize"));
}

// Every operation of a window, with what it failed with (nothing when it succeeded).
std::vector<std::pair<std::string, std::optional<std::string>>> try_every_operation(Window& window) {
  std::vector<std::pair<std::string, std::optional<std::string>>> outcomes;
  // Records no error for a success, and the error's text for a failure.
  auto note = [&](std::string name, const auto& result) {
    outcomes.emplace_back(std::move(name), result ? std::nullopt : std::optional(result.error().text));
  };
  note("inner_size", window.inner_size());
  note("set_inner_size", window.set_inner_size({10, 10}));
  note("outer_position", window.outer_position());
  note("set_outer_position", window.set_outer_position({1, 1}));
  note("available_monitors", window.available_monitors());
  note("scale_factor", window.scale_factor());
  note("maximize", window.maximize());
  note("unmaximize", window.unmaximize());
  note("is_maximized", window.is_maximized());
  note("is_minimized", window.is_minimized());
  note("set_fullscreen", window.set_fullscreen(true));
  note("is_fullscreen", window.is_fullscreen());
  note("set_decorations", window.set_decorations(false));
  note("is_decorated", window.is_decorated());
  note("is_visible", window.is_visible());
  note("show", window.show());
  note("hide", window.hide());
  note("set_focus", window.set_focus());
  note("title", window.title());
  note("close", window.close());
  return outcomes;
}

// A closed window's calls fail alike whether the engine destroyed it or the
// framework let it go at exit, and reach no engine: a real one has nothing
// left to call them on.
TEST_F(WindowFixture, AClosedWindowFailsEveryOperationBeforeTheEngine) {
  struct Case {
    std::string name;
    bool exit;  // else the user closes the window
  };
  // One case closes the window through the engine; the other leaves it open and exits the app, so
  // the framework releases it.
  for (const Case& c : {Case{"destroyed", false}, Case{"released at exit", true}}) {
    engine = std::make_shared<headless::Engine>();
    std::shared_ptr<Window> kept;
    std::vector<std::pair<std::string, std::optional<std::string>>> while_destroyed;
    std::vector<std::string> engine_calls;
    run_with_main(
        nullptr,
        [&](headless::Engine& e) {
          // Installed after the window is built, so it counts only engine calls made after this
          // point.
          e.window("main")->on_call = [&](std::string_view name) { engine_calls.emplace_back(name); };
          if (c.exit) {
            // Exits through the kept window's own app handle, with the window still open.
            kept->app().exit(0);
          } else {
            e.close("main");
          }
        },
        [&](Builder& builder) {
          builder.component(Component("watch").on_window_created([&](AppHandle&, Window& window) {
            // The shared pointer keeps the Window object alive after the framework lets it go, so
            // it can be tried afterwards.
            kept = window.shared_from_this();
            window.on_event([&](const WindowEvent& event) {
              // During the Destroyed event the operations already fail. At exit no Destroyed event
              // reaches the handler, so while_destroyed stays empty in that case.
              if (event.kind == WindowEvent::Kind::Destroyed) while_destroyed = try_every_operation(window);
            });
          }));
        });
    ASSERT_NE(kept, nullptr) << c.name;
    EXPECT_FALSE(kept->is_open()) << c.name;
    // The count before the after-close tries, so any engine operation they recorded would show.
    const std::size_t operations_before = engine->window("main")->operations.size();
    auto after = try_every_operation(*kept);
    for (const auto& [operation, error] : after) {
      EXPECT_EQ(error, "the window is closed") << c.name << " " << operation;
    }
    // Heard while the engine reports the window destroyed, the same.
    EXPECT_EQ(while_destroyed, c.exit ? decltype(after){} : after) << c.name;
    EXPECT_THAT(engine_calls, ::testing::IsEmpty()) << c.name;
    EXPECT_EQ(engine->window("main")->operations.size(), operations_before) << c.name;
  }
}

TEST_F(WindowFixture, InjectedResizeAndMoveAreDelivered) {
  std::vector<std::string> events;
  run_with_main(
      nullptr,
      [&](headless::Engine& e) {
        // Injected resize and move arrive as Resized and Moved events with the given values,
        // including a negative x.
        e.resize("main", {10, 20});
        e.move("main", {-5, 7});
      },
      [&](Builder& builder) {
        builder.component(Component("watch").on_window_created([&](AppHandle&, Window& window) {
          window.on_event([&](const WindowEvent& event) {
            if (event.kind == WindowEvent::Kind::Resized)
              events.push_back("resized " + std::to_string(event.size.width));
            if (event.kind == WindowEvent::Kind::Moved) events.push_back("moved " + std::to_string(event.position.x));
          });
        }));
      });
  EXPECT_THAT(events, ElementsAre("resized 10", "moved -5"));
}

struct CallCase {
  std::string name;
  std::string command;
  std::string frame_url;
  std::optional<std::string> frame_origin;
  bool good_key;
  bool ok;
  nlohmann::json value;
  std::vector<std::string> log;
};

TEST_F(WindowFixture, PageCallsAreKeyedJudgedAndRouted) {
  const std::string granted = "https://granted.test/page";
  const std::string origin = "https://granted.test";
  const std::string refused = "Command save_download not allowed by ACL";
  // A "plugin:NAME|cmd" command goes to component NAME, and a plain name goes to the application
  // handler. An unknown component, a component with no command handler, a missing bar or a
  // declined command gives "not found". Access is judged by the frame's origin before routing, and
  // the refusal keeps the command text as sent.
  const std::vector<CallCase> cases = {
      {"component command",
       "plugin:opener|open_url",
       granted,
       origin,
       true,
       true,
       {{"opened", true}},
       {"opener open_url"}},
      {"application command",
       "save_download",
       granted,
       origin,
       true,
       false,
       "disk full",
       {"app save_download main https://granted.test/page"}},
      {"declined application command", "other", granted, origin, true, false, "Command other not found", {}},
      {"unknown component", "plugin:nope|x", granted, origin, true, false, "Command plugin:nope|x not found", {}},
      {"component without commands",
       "plugin:window-state|save",
       granted,
       origin,
       true,
       false,
       "Command plugin:window-state|save not found",
       {}},
      {"no bar", "plugin:opener", granted, origin, true, false, "Command plugin:opener not found", {}},
      {"refused origin",
       "plugin:opener|open_url",
       "http://granted.test/",
       "http://granted.test",
       true,
       false,
       "Command plugin:opener|open_url not allowed by ACL",
       {}},
      {"refused other port keeps text as sent",
       "save_download",
       "https://other.test:8443/",
       "https://other.test:8443",
       true,
       false,
       refused,
       {}},
      {"wrong key", "save_download", granted, origin, false, false, "invalid page bridge key", {}},
      // Judged by the frame's origin, not by its address.
      {"blob: document of the granted origin",
       "save_download",
       "blob:https://granted.test/9b1c",
       origin,
       true,
       false,
       "disk full",
       {"app save_download main blob:https://granted.test/9b1c"}},
      {"srcdoc frame of the granted origin",
       "save_download",
       "about:srcdoc",
       origin,
       true,
       false,
       "disk full",
       {"app save_download main about:srcdoc"}},
      {"about:blank frame inherits the granted origin",
       "save_download",
       "about:blank",
       origin,
       true,
       false,
       "disk full",
       {"app save_download main about:blank"}},
      {"blob: document of another origin",
       "save_download",
       "blob:https://ads.test/9b1c",
       "https://ads.test",
       true,
       false,
       refused,
       {}},
      {"granted address, other origin", "save_download", granted, "https://ads.test", true, false, refused, {}},
      {"sandboxed frame: opaque origin", "save_download", granted, "null", true, false, refused, {}},
      {"sandboxed srcdoc frame: opaque origin", "save_download", "about:srcdoc", "null", true, false, refused, {}},
      {"opaque origin reported as nothing", "save_download", granted, std::nullopt, true, false, refused, {}},
      {"unparsable origin", "save_download", granted, "::", true, false, refused, {}},
      {"unparsable frame URL", "save_download", "::", origin, true, false, refused, {}},
  };
  for (const auto& c : cases) {
    log.clear();
    engine = std::make_shared<headless::Engine>();
    run_with_main(nullptr, [&](headless::Engine& e) {
      IncomingCall call;
      // A key of 20 'x' characters stands for a page without the bridge key.
      call.key = c.good_key ? key : std::string(20, 'x');
      call.command = c.command;
      call.body = nlohmann::json::object();
      call.frame_url = c.frame_url;
      // An absent origin is treated as opaque and refused.
      call.frame_origin = c.frame_origin;
      auto reply = e.call("main", std::move(call));
      EXPECT_TRUE(reply.answered) << c.name;
      EXPECT_EQ(reply.ok, c.ok) << c.name;
      EXPECT_EQ(reply.value, c.value) << c.name;
    });
    EXPECT_EQ(log, c.log) << c.name;
  }
}

TEST_F(WindowFixture, AppCommandSetAnswersTheApplicationsIdentity) {
  struct Case {
    std::string command;
    std::string frame_url;
    bool ok;
    nlohmann::json value;
  };
  const std::string granted = "https://granted.test/";
  // The plugin:app set is answered by the framework itself with the application's name, version
  // and identifier. Any other or mis-cased member is not found, and the access test still runs
  // first.
  const std::vector<Case> cases = {
      {"plugin:app|name", granted, true, "Velmor Test"},
      {"plugin:app|version", granted, true, "0.9.1-rc.1"},
      {"plugin:app|identifier", granted, true, "ai.velmor.test"},
      // The rest of the set is not there.
      {"plugin:app|bundle_type", granted, false, "Command plugin:app|bundle_type not found"},
      {"plugin:app|Name", granted, false, "Command plugin:app|Name not found"},
      {"plugin:app|", granted, false, "Command plugin:app| not found"},
      // The access test comes first.
      {"plugin:app|name", "http://granted.test/", false, "Command plugin:app|name not allowed by ACL"},
  };
  run_with_main(nullptr, [&](headless::Engine& e) {
    for (const auto& c : cases) {
      // Each command is tried with an object, a null and a bytes body; all three get the same
      // answer.
      for (const InvokeBody& body : {InvokeBody(nlohmann::json::object()), InvokeBody(nlohmann::json(nullptr)),
                                     InvokeBody(std::vector<std::uint8_t>{1})}) {
        auto reply = e.call("main", key, c.command, body, c.frame_url);
        EXPECT_TRUE(reply.answered) << c.command;
        EXPECT_EQ(reply.ok, c.ok) << c.command;
        EXPECT_EQ(reply.value, c.value) << c.command;
      }
    }
  });
  // No component, and not the application's handler, is asked.
  EXPECT_THAT(log, ::testing::IsEmpty());
}

TEST_F(WindowFixture, AccessTestSeesTheEngineLabelsAndTheCallingFramesOrigin) {
  std::vector<std::string> asked;
  Builder builder;
  builder.component(Component("opener").on_command([](PageCall& call) {
    call.reply.resolve(nullptr);
    return true;
  }));
  key = builder.bridge_key();
  FrameworkContext context;
  // The test is given the command, the webview label, the window label and the caller as a URL
  // made from the frame's origin.
  context.access_test = [&](std::string_view command, std::string_view webview, std::string_view window,
                            const url::Url& caller) -> Result<void> {
    asked.push_back(std::string(command) + " " + std::string(webview) + " " + std::string(window) + " " +
                    caller.href());
    return fail("Command " + std::string(command) + " not allowed by ACL");
  };
  builder.setup([](AppHandle& handle) -> Result<void> {
    if (!WindowBuilder(handle, "main", must_parse("https://granted.test/")).build()) return fail("window");
    return {};
  });
  auto app = std::move(builder).build(std::move(context), engine);
  ASSERT_TRUE(app.has_value());
  run_to_end(std::move(*app), engine, [&](headless::Engine& e) {
    // An iframe inside the granted page: judged by its own origin.
    auto reply = e.call("main", key, "plugin:opener|open_url", nlohmann::json::object(), "https://ads.test/frame");
    EXPECT_EQ(reply.value, "Command plugin:opener|open_url not allowed by ACL");
    (void)e.call("main", key, "save_download", nlohmann::json::object(), "blob:https://granted.test:8443/9b1c",
                 "https://granted.test:8443");
  });
  EXPECT_THAT(asked, ElementsAre("plugin:opener|open_url main main https://ads.test/",
                                 "save_download main main https://granted.test:8443/"));
}

TEST_F(WindowFixture, BytesPayloadReachesTheHandlerAsBytes) {
  InvokeBody received;
  run_with_main(
      nullptr,
      [&](headless::Engine& e) {
        auto reply = e.call("main", key, "save_download", std::vector<std::uint8_t>{1, 2, 255},
                            "https://granted.test/");
        EXPECT_EQ(reply.value, "disk full");
      },
      [&](Builder& builder) {
        builder.command_handler([&](PageCall& call) {
          received = call.args;
          call.reply.reject("disk full");
          // Only the first answer reaches the page: the rejection stands and this resolve is
          // dropped.
          call.reply.resolve("ignored: already answered");
          return true;
        });
      });
  ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(received));
  EXPECT_THAT(std::get<std::vector<std::uint8_t>>(received), ElementsAre(1, 2, 255));
}

TEST_F(WindowFixture, NoAccessTestRefusesEverything) {
  Builder builder;
  int reached = 0;
  // Counts each call that reaches it, then declines it.
  builder.command_handler([&](PageCall&) { return ++reached, false; });
  key = builder.bridge_key();
  builder.setup([](AppHandle& handle) -> Result<void> {
    if (!WindowBuilder(handle, "main", must_parse("https://granted.test/")).build()) return fail("window");
    return {};
  });
  // An empty context has no access test, so every command is refused before any handler is asked.
  auto app = std::move(builder).build(FrameworkContext{}, engine);
  ASSERT_TRUE(app.has_value());
  run_to_end(std::move(*app), engine, [&](headless::Engine& e) {
    EXPECT_EQ(e.call("main", key, "save_download", nlohmann::json::object(), "https://granted.test/").value,
              "Command save_download not allowed by ACL");
  });
  EXPECT_EQ(reached, 0);
}

// Arguments as a webview engine hands them over: JSON text still to be read.
IncomingCall text_call(const std::string& key, std::string text, std::weak_ptr<const std::string>* held = nullptr) {
  IncomingCall call;
  call.key = key;
  call.command = "save_download";
  auto owner = std::make_shared<const std::string>(std::move(text));
  if (held) *held = owner;
  // The view points into the shared string, and the owner keeps it alive for as long as the call
  // holds it; held receives a weak pointer so a test can see when the text is let go.
  call.json_text = JsonText{owner, *owner};
  call.frame_url = "https://granted.test/";
  call.frame_origin = "https://granted.test";
  return call;
}

// Long enough to be read on a worker.
std::string large_args(const std::string& name) {
  // The data field alone is worker_read_from characters long, so the serialized text is at least
  // that long and is read on a worker.
  return nlohmann::json{{"name", name}, {"data", std::string(detail::CallLane::worker_read_from, 'A')}}.dump();
}
std::string small_args(const std::string& name) { return nlohmann::json{{"name", name}, {"data", ""}}.dump(); }

constexpr std::chrono::seconds reading_limit{60};

TEST_F(WindowFixture, CallsOfAWindowAreDispatchedInTheOrderTheyCame) {
  enum class Kind { Small, Large, Bytes, Unreadable };
  struct Step {
    Kind kind;
    std::string name;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<std::string> dispatched;
  };
  const std::vector<Case> cases = {
      {"large, then small", {{Kind::Large, "a"}, {Kind::Small, "b"}}, {"a", "b"}},
      {"small, large, bytes, large, small",
       {{Kind::Small, "a"}, {Kind::Large, "b"}, {Kind::Bytes, "bytes"}, {Kind::Large, "d"}, {Kind::Small, "e"}},
       {"a", "b", "bytes", "d", "e"}},
      {"unreadable large text between two",
       {{Kind::Small, "a"}, {Kind::Unreadable, ""}, {Kind::Small, "c"}},
       {"a", "c"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> dispatched;
    engine = std::make_shared<headless::Engine>();
    run_with_main(
        nullptr,
        [&](headless::Engine& e) {
          std::vector<std::shared_ptr<const headless::Reply>> replies;
          bool behind_large = false;
          for (const auto& step : c.steps) {
            IncomingCall call;
            switch (step.kind) {
              case Kind::Small: call = text_call(key, small_args(step.name)); break;
              case Kind::Large: call = text_call(key, large_args(step.name)); break;
              // A trailing comma makes the large text unparsable, so it is read on a worker and
              // then fails.
              case Kind::Unreadable: call = text_call(key, large_args("x") + ","); break;
              case Kind::Bytes:
                // The text is dropped so the bytes body is used instead.
                call = text_call(key, "");
                call.json_text.reset();
                call.body = std::vector<std::uint8_t>{1, 2, 3};
                break;
            }
            // A call waits if it is large or if any earlier call of the window waited; once set,
            // the flag stays set for the rest of the case.
            const bool waits = behind_large || step.kind == Kind::Large || step.kind == Kind::Unreadable;
            behind_large = waits;
            replies.push_back(e.begin_call("main", std::move(call)));
            // Nothing overtakes a call whose arguments are still being read.
            EXPECT_EQ(replies.back()->answered, !waits) << c.name << " " << step.name;
          }
          // Runs posted tasks until every reply is answered or the limit passes.
          EXPECT_TRUE(e.run_posted_until(
              [&] { return std::all_of(replies.begin(), replies.end(), [](const auto& r) { return r->answered; }); },
              reading_limit))
              << c.name;
          for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& step = c.steps[i];
            if (step.kind == Kind::Unreadable) {
              EXPECT_FALSE(replies[i]->ok) << c.name;
              EXPECT_EQ(replies[i]->value, "malformed page bridge message") << c.name;
            } else {
              EXPECT_TRUE(replies[i]->ok) << c.name << " " << step.name;
              EXPECT_EQ(replies[i]->value, step.name) << c.name;
            }
          }
        },
        [&](Builder& builder) {
          builder.command_handler([&](PageCall& call) {
            std::string name = "bytes";
            if (const auto* args = std::get_if<nlohmann::json>(&call.args)) {
              name = (*args)["name"].get<std::string>();
              const auto& data = (*args)["data"].get_ref<const std::string&>();
              // A large call must arrive with its data intact; otherwise its name is marked " (bad
              // data)" and the case fails.
              if (!data.empty() && data != std::string(detail::CallLane::worker_read_from, 'A')) name += " (bad data)";
            }
            dispatched.push_back(name);
            call.reply.resolve(name);
            return true;
          });
        });
    EXPECT_EQ(dispatched, c.dispatched) << c.name;
  }
}

TEST_F(WindowFixture, CallsStillWaitingWhenTheirWindowGoesAreRefused) {
  struct Case {
    std::string name;
    bool closed_by_first_command;  // else the user closes it while the first call's arguments are read
    std::vector<std::string> dispatched;
    std::vector<bool> refused;
  };
  const std::vector<Case> cases = {
      {"closed by the user while reading", false, {}, {true, true}},
      {"closed by the command of the call ahead", true, {"a"}, {false, true}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> dispatched;
    std::weak_ptr<const std::string> text;
    engine = std::make_shared<headless::Engine>();
    run_with_main(
        nullptr,
        [&](headless::Engine& e) {
          // The first call's large text is read on a worker; the small second call queues behind
          // it.
          auto first = e.begin_call("main", text_call(key, large_args("a"), &text));
          auto second = e.begin_call("main", text_call(key, small_args("b")));
          // Closing while the first text is being read refuses both calls, and the handler is
          // never called.
          if (!c.closed_by_first_command) e.close("main");
          // The worker lets go of the text once it has read it.
          EXPECT_TRUE(
              e.run_posted_until([&] { return text.expired() && first->answered && second->answered; }, reading_limit))
              << c.name;
          // Drains anything posted after the last reply was answered.
          e.run_posted();
          const std::vector<std::shared_ptr<const headless::Reply>> replies = {first, second};
          for (std::size_t i = 0; i < replies.size(); ++i) {
            EXPECT_NE(replies[i]->ok, c.refused[i]) << c.name << " " << i;
            if (c.refused[i]) {
              EXPECT_EQ(replies[i]->value, "the window is closed") << c.name << " " << i;
            }
          }
        },
        [&](Builder& builder) {
          builder.command_handler([&](PageCall& call) {
            const auto name = std::get<nlohmann::json>(call.args)["name"].get<std::string>();
            dispatched.push_back(name);
            // Closing from inside the handler for "a" still lets its own reply resolve, while the
            // queued "b" is refused.
            if (c.closed_by_first_command) engine->close("main");
            call.reply.resolve(name);
            return true;
          });
        });
    EXPECT_EQ(dispatched, c.dispatched) << c.name;
  }
}

TEST_F(WindowFixture, EveryPageCallIsAnsweredExactlyOnce) {
  using Kept = std::vector<CallReply>;
  struct Case {
    std::string name;
    // Gets the call and the replies the handler keeps until the app goes.
    std::function<bool(PageCall&, Kept&)> handle;
    bool answered_in_loop;
    bool ok;
    nlohmann::json value;
  };
  // Exactly one answer per call: the first answer wins, a decline after an answer is not turned
  // into "not found", and a reply dropped or held unanswered until the app ends gets "the window
  // is closed".
  const std::vector<Case> cases = {
      {"answered at once",
       [](PageCall& call, Kept&) {
         call.reply.resolve("saved");
         return true;
       },
       true, true, "saved"},
      {"answered, then declined",
       [](PageCall& call, Kept&) {
         call.reply.reject("disk full");
         return false;
       },
       true, false, "disk full"},
      {"answered twice",
       [](PageCall& call, Kept&) {
         call.reply.resolve("first");
         call.reply.reject("second");
         return true;
       },
       true, true, "first"},
      {"taken and dropped unanswered", [](PageCall&, Kept&) { return true; }, true, false, "the window is closed"},
      {"kept and answered from a later task",
       [this](PageCall& call, Kept&) {
         // The reply is copied into a posted task and answered when run_posted runs that task.
         engine->post([reply = call.reply] { reply.resolve("later"); });
         return true;
       },
       true, true, "later"},
      {"kept unanswered until the app ends",
       [](PageCall& call, Kept& kept) {
         // The kept reply lives with the handler's captured vector until the app goes, so it is
         // answered only then, as closed.
         kept.push_back(call.reply);
         return true;
       },
       false, false, "the window is closed"},
  };
  for (const auto& c : cases) {
    engine = std::make_shared<headless::Engine>();
    std::shared_ptr<const headless::Reply> reply;
    run_with_main(
        nullptr,
        [&](headless::Engine& e) {
          reply = e.begin_call("main", text_call(key, small_args("a")));
          e.run_posted();
          EXPECT_EQ(reply->answered, c.answered_in_loop) << c.name;
        },
        [&](Builder& builder) {
          builder.command_handler(
              [handle = c.handle, kept = std::make_shared<Kept>()](PageCall& call) { return handle(call, *kept); });
        });
    ASSERT_TRUE(reply) << c.name;
    // In every case the page gets one answer, never zero and never two.
    EXPECT_EQ(reply->answers, 1) << c.name;
    EXPECT_EQ(reply->ok, c.ok) << c.name;
    EXPECT_EQ(reply->value, c.value) << c.name;
  }
}

}  // namespace
}  // namespace velmor::framework
