/*
 * Test support for the opener component: a Recorder that takes the place of the system's open and
 * reveal calls, and run_app, which builds a one-window application on the headless engine and
 * drives it. The setup callback stores a copy of the application handle so that the driver can
 * receive it. The driver then runs inside the loop until the run ends.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/opener/opener.hpp"
#include "framework/app.hpp"
#include "framework/headless/headless_engine.hpp"
#include "tests/framework/harness.hpp"

namespace velmor::opener::testing {

// Stands in for the system: records what it is asked, answers as told.
struct Recorder {
  std::vector<std::string> opened;
  std::vector<std::filesystem::path> revealed;
  Result<void> open_result;
  Result<void> reveal_result;

  // The returned System captures `this`, so the Recorder must outlive the application using it.
  // Each call records its argument before answering with the preset result.
  System system() {
    return System{[this](std::string_view address) {
                    opened.emplace_back(address);
                    return open_result;
                  },
                  [this](const std::filesystem::path& path) {
                    revealed.push_back(path);
                    return reveal_result;
                  }};
  }
};

// An application with the opener and window "main" on `start`, run on the
// headless engine; `driver` runs inside the event loop.
inline void run_app(Options options, framework::FrameworkContext context, const std::string& start,
                    const std::function<void(framework::headless::Engine&, const std::string& key,
                                             const framework::AppHandle& app)>& driver) {
  auto engine = std::make_shared<framework::headless::Engine>();
  framework::Builder builder;
  builder.component(component(std::move(options)));
  // The key is read before build consumes the builder, and the driver passes it with each call.
  const std::string key = builder.bridge_key();
  std::shared_ptr<framework::AppHandle> handle;
  builder.setup([&](framework::AppHandle& app) -> Result<void> {
    handle = std::make_shared<framework::AppHandle>(app);
    auto url = url::parse(start);
    if (!url) return fail("bad start address");
    auto window = framework::WindowBuilder(app, "main", *url).build();
    if (!window) return fail(window.error().text);
    return {};
  });
  auto app = std::move(builder).build(std::move(context), engine);
  if (!app) throw std::runtime_error(app.error().text);
  framework::testing::run_to_end(std::move(*app), engine,
                                 [&](framework::headless::Engine& e) { driver(e, key, *handle); });
  handle.reset();
}

}  // namespace velmor::opener::testing
