// Cost of one page call through the framework's dispatch (key check, address
// parse, access test, routing, reply) on the headless engine, for a granted
// component command and for a refused one.

#include <benchmark/benchmark.h>

#include "framework/app.hpp"
#include "framework/headless/headless_engine.hpp"

namespace {

using namespace velmor;
using namespace velmor::framework;

// Builds an application with one component, "opener", whose handler resolves every call with null.
// Its access test grants only the window "main" called from an https page.
struct Fixture {
  std::shared_ptr<headless::Engine> engine = std::make_shared<headless::Engine>();
  std::string key;
  std::optional<App> app;

  Fixture() {
    Builder builder;
    builder.component(Component("opener").on_command([](PageCall& call) {
      call.reply.resolve(nullptr);
      return true;
    }));
    // The key is read before build, because build consumes the builder through std::move.
    key = builder.bridge_key();
    FrameworkContext context;
    context.access_test = [](std::string_view command, std::string_view, std::string_view window,
                             const url::Url& caller) -> Result<void> {
      // The granted benchmark's https frame passes here, and the refused benchmark's http frame
      // fails with the ACL text.
      if (window == "main" && caller.scheme() == "https") return {};
      return fail("Command " + std::string(command) + " not allowed by ACL");
    };
    builder.setup([](AppHandle&) -> Result<void> { return {}; });
    auto built = std::move(builder).build(std::move(context), engine);
    app.emplace(std::move(*built));
  }
};

void run_calls(benchmark::State& state, const std::string& frame_url) {
  Fixture fixture;
  AppHandle handle = fixture.app->handle();
  // The timed loop runs inside the engine's driver, after run has started the application, so each
  // call goes through the live dispatch path.
  fixture.engine->driver = [&](headless::Engine& engine) {
    auto window = WindowBuilder(handle, "main", *url::parse("https://velmor.ai/")).build();
    if (!window) state.SkipWithError("no window");
    nlohmann::json args = {{"url", "https://other.test/"}};
    for (auto _ : state) {
      // Each call carries the fixture's bridge key and the same arguments. Only frame_url differs
      // between the two benchmarks.
      auto reply = engine.call("main", fixture.key, "plugin:opener|open_url", args, frame_url);
      benchmark::DoNotOptimize(reply);
    }
  };
  // The headless run is left through a ProcessEnded exception, which is swallowed so the benchmark
  // returns normally.
  try {
    run(std::move(*fixture.app));
  } catch (const headless::ProcessEnded&) {
  }
}

void BM_GrantedComponentCall(benchmark::State& state) { run_calls(state, "https://velmor.ai/chat?x=1"); }
void BM_RefusedCall(benchmark::State& state) { run_calls(state, "http://velmor.ai/chat"); }

BENCHMARK(BM_GrantedComponentCall);
BENCHMARK(BM_RefusedCall);

}  // namespace

BENCHMARK_MAIN();
