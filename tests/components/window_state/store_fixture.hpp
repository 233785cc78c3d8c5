#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "components/window_state/state_file.hpp"
#include "components/window_state/window_state.hpp"
#include "framework/app.hpp"
#include "framework/headless/headless_engine.hpp"
#include "framework/window.hpp"
#include "tests/support/temp_folder.hpp"

namespace velmor::window_state::fixture {

namespace fw = velmor::framework;

// Windows of the headless engine, built outside the event loop so that a test
// drives the store by hand. Each starts hidden at 1280 x 840, centred on the
// engine's one 1920 x 1080 monitor, and logs its calls.
class HeadlessWindows {
 public:
  struct Opened {
    fw::Window& window;
    fw::headless::WindowRecord& state;
    // Every query and operation that succeeded, by the names `state.failing` takes.
    std::vector<std::string>& calls;
  };

  HeadlessWindows() {
    auto built = fw::Builder().build(fw::FrameworkContext{}, engine);
    if (!built) throw std::runtime_error(built.error().text);
    app_.emplace(std::move(*built));
  }
  ~HeadlessWindows() {
    windows_.clear();
    app_->discard();
  }
  HeadlessWindows(const HeadlessWindows&) = delete;
  HeadlessWindows& operator=(const HeadlessWindows&) = delete;

  Opened open(const std::string& label) {
    fw::EngineWindowSpec spec;
    spec.label = label;
    spec.url = "https://velmor.test/";
    spec.inner_size = {1280, 840};
    spec.center = true;
    spec.visible = false;
    auto engine_window = engine->create_window(spec, fw::WindowHost{});
    if (!engine_window) throw std::runtime_error(engine_window.error().text);
    auto& window = *windows_.emplace_back(
        std::make_shared<fw::Window>(app_->handle(), label, std::move(*engine_window)));
    fw::headless::WindowRecord& state = *engine->window(label);
    std::vector<std::string>& calls = logs_.emplace_back();
    state.on_call = [&calls](std::string_view name) { calls.emplace_back(name); };
    return {window, state, calls};
  }

  std::shared_ptr<fw::headless::Engine> engine = std::make_shared<fw::headless::Engine>();

 private:
  std::optional<fw::App> app_;
  std::vector<std::shared_ptr<fw::Window>> windows_;
  std::deque<std::vector<std::string>> logs_;
};

// The windows a save finds open.
inline std::vector<std::shared_ptr<fw::Window>> open_windows(fw::Window& window) { return {window.shared_from_this()}; }

// A store whose application folder lies in a temporary folder; `start` puts a
// file there holding `table` (or none) and reads it as the component's setup
// does. `window` is a headless window labelled "main".
class StoreTest : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return dir.path() / "app" / "ai.velmor.desktop.shell"; }
  std::filesystem::path file() const { return folder() / ".window-state.json"; }

  WindowStateStore& start(const std::optional<RecordTable>& table = std::nullopt, Settings settings = {}) {
    if (table) {
      std::filesystem::create_directories(folder());
      test_support::write_file(file(), write_state(*table));
    }
    store = std::make_unique<WindowStateStore>(std::move(settings), [this] { return std::optional(folder()); });
    store->load();
    return *store;
  }

  test_support::TempFolder dir;
  HeadlessWindows windows;
  std::unique_ptr<WindowStateStore> store;
  HeadlessWindows::Opened main = windows.open("main");
  fw::Window& window = main.window;
  fw::headless::WindowRecord& state = main.state;
};

}  // namespace velmor::window_state::fixture
