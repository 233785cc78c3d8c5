#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/detail/app_shared.hpp"
#include "framework/headless/headless_engine.hpp"
#include "lib/url/url.hpp"

namespace velmor::framework::testing {

inline url::Url must_parse(const std::string& text) {
  auto parsed = url::parse(text);
  if (!parsed) throw std::runtime_error("bad test URL " + text);
  return *parsed;
}

// Grants everything on https://granted.test to window "main", like the shell's policy.
inline FrameworkContext granting_context() {
  FrameworkContext context;
  context.identifier = "ai.velmor.test";
  context.app_name = "Velmor Test";
  context.version = "0.9.1-rc.1";
  context.access_test = [](std::string_view key, std::string_view, std::string_view window,
                           const url::Url& caller) -> Result<void> {
    if (window == "main" && caller.scheme() == "https" && caller.host() == "granted.test") return {};
    return fail("Command " + std::string(key) + " not allowed by ACL");
  };
  return context;
}

// Runs the application on the headless engine with `driver` inside the loop;
// returns the exit code the process would end with.
inline int run_to_end(App app, const std::shared_ptr<headless::Engine>& engine,
                      std::function<void(headless::Engine&)> driver) {
  engine->driver = std::move(driver);
  try {
    run(std::move(app));
  } catch (const headless::ProcessEnded& ended) {
    return ended.code;
  }
}

// A process end that skipped the exit report also skipped the framework's
// release of its windows; the headless engine's process lives on, so a test
// releases them as the gone process would have.
struct AppHandleAccess {
  static void shutdown(const AppHandle& app) { app.shared().shutdown(); }
};

}  // namespace velmor::framework::testing
