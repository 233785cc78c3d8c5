/*
 * Runs the window-state component inside the full application on the headless engine and checks
 * the state file it leaves in a temporary roaming folder. Each test may seed that file, runs the
 * app through ComponentRun::run, then compares the engine's record of window main and the file's
 * JSON. A fresh Engine over the same folder stands for a second start.
 */
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "components/window_state/component.hpp"
#include "components/window_state/state_file.hpp"
#include "framework/app.hpp"
#include "framework/headless/headless_engine.hpp"
#include "tests/framework/harness.hpp"
#include "tests/support/temp_folder.hpp"

namespace velmor::window_state {
namespace {

namespace fw = velmor::framework;
namespace fs = std::filesystem;
using velmor::test_support::read_file;
using TempDir = velmor::test_support::TempFolder;
using velmor::test_support::write_file;

// The real application on the headless engine: the component registered as
// the shell does it, a setup step that builds window "main" centred at
// 1280 x 840, and `driver` inside the event loop.
class ComponentRun : public ::testing::Test {
 protected:
  // The identifier in this path matches context.identifier, and the component's folder callback
  // returns this folder.
  fs::path folder() const { return dir.path() / "roaming" / "ai.velmor.desktop.shell"; }
  fs::path file() const { return folder() / ".window-state.json"; }

  void put_file(const std::string& text) {
    fs::create_directories(folder());
    write_file(file(), text);
  }

  // Returns the exit code; fills `main` with the window's final engine record.
  int run(std::function<void(fw::headless::Engine&, fw::AppHandle&)> driver) {
    fw::Builder builder;
    Settings settings;
    settings.file_name = ".window-state.json";
    settings.kinds = StateKinds::all();
    builder.component(window_state_component(settings, [this] { return std::optional(folder()); }));
    std::optional<fw::AppHandle> handle;
    builder.setup([&](fw::AppHandle& app) -> Result<void> {
      // The handle is kept so the driver and the end-of-run shutdown can reach the app.
      handle = app;
      auto start = url::parse("https://velmor.test/");
      auto window = fw::WindowBuilder(app, "main", *start).inner_size(1280, 840).center().build();
      if (!window) return fail(window.error().text);
      return {};
    });
    fw::FrameworkContext context;
    context.identifier = "ai.velmor.desktop.shell";
    auto app = std::move(builder).build(std::move(context), engine);
    if (!app) throw std::runtime_error(app.error().text);
    // After the test's own driver step, the latest engine record of main is copied, so main holds
    // the last state seen.
    engine->driver = [&](fw::headless::Engine& e) {
      if (driver) driver(e, *handle);
      if (auto* w = e.window("main")) main = *w;
    };
    try {
      fw::run(std::move(*app));
    } catch (const fw::headless::ProcessEnded& ended) {
      if (handle) fw::testing::AppHandleAccess::shutdown(*handle);
      return ended.code;
    }
  }

  TempDir dir;
  std::shared_ptr<fw::headless::Engine> engine = std::make_shared<fw::headless::Engine>();
  fw::headless::WindowRecord main;
};

// Throws when the file is unreadable or lacks main, so a test fails naming the path.
WindowRecord saved_main(const fs::path& file) {
  auto table = read_state_file(file);
  if (!table || !table->contains("main")) throw std::runtime_error("no main record in " + file.string());
  return table->at("main");
}

TEST_F(ComponentRun, FirstStartShowsCentredWindowAndWritesItOnClose) {
  EXPECT_EQ(run(nullptr), 0);
  // 320,120 is where the headless engine centres a 1280 x 840 window.
  EXPECT_EQ(main.position, (fw::PhysicalPosition{320, 120}));
  EXPECT_EQ(main.operations, (std::vector<std::string>{"show", "set_focus"}));
  EXPECT_EQ(read_file(file()),
            "{\n  \"main\": {\n    \"width\": 1280,\n    \"height\": 840,\n    \"x\": 320,\n    \"y\": 120,\n"
            "    \"prev_x\": 0,\n    \"prev_y\": 0,\n    \"maximized\": false,\n    \"visible\": true,\n"
            "    \"decorated\": true,\n    \"fullscreen\": false\n  }\n}");
}

TEST_F(ComponentRun, MovedAndResizedWindowComesBack) {
  run([](fw::headless::Engine& e, fw::AppHandle&) {
    e.move("main", {40, 50});
    e.resize("main", {1500, 1000});
  });
  // Field order follows the JSON: width, height, x, y, prev_x, prev_y, maximized, visible,
  // decorated, fullscreen; prev 320,120 is the place before the move.
  EXPECT_EQ(saved_main(file()), (WindowRecord{1500, 1000, 40, 50, 320, 120, false, true, true, false}));

  // A new engine with the same temporary folder acts as the next start, which reads the saved
  // file.
  engine = std::make_shared<fw::headless::Engine>();
  run(nullptr);
  EXPECT_EQ(main.position, (fw::PhysicalPosition{40, 50}));
  EXPECT_EQ(main.inner, (fw::PhysicalSize{1500, 1000}));
}

TEST_F(ComponentRun, ScaledWindowIsSavedInPhysicalPixels) {
  // At scale 1.5 the 1280 x 840 window is 1920 x 1260 physical pixels, and that is what is saved.
  engine->scale = 1.5;
  engine->monitors = {fw::Monitor{"m", {0, 0}, {3840, 2160}, 1.5}};
  run(nullptr);
  const WindowRecord r = saved_main(file());
  EXPECT_EQ(r.width, 1920U);
  EXPECT_EQ(r.height, 1260U);
}

TEST_F(ComponentRun, ClosedMaximizedComesBackMaximizedOverPriorPlace) {
  put_file(write_state({{"main", {1000, 700, 0, 0, 200, 150, true, true, true, false}}}));
  run(nullptr);
  // A maximized record is restored at prev_x,prev_y (200,150) rather than x,y (0,0), sized, then
  // maximized before it is shown.
  EXPECT_EQ(main.operations,
            (std::vector<std::string>{"set_decorations true", "set_outer_position 200,150", "set_inner_size 1000x700",
                                      "maximize", "set_fullscreen false", "show", "set_focus"}));
  EXPECT_TRUE(main.maximized);
  // Closed again while maximized: the normal size and the prior place stay.
  EXPECT_EQ(saved_main(file()), (WindowRecord{1000, 700, 0, 0, 200, 150, true, true, true, false}));
}

TEST_F(ComponentRun, CorruptFileGivesFirstRunAndIsReplaced) {
  // Trailing text makes the whole file unreadable, so the run behaves as a first start and
  // overwrites it.
  put_file("{\"main\": {\"width\": 1280}} trailing");
  run(nullptr);
  EXPECT_EQ(main.operations, (std::vector<std::string>{"show", "set_focus"}));
  EXPECT_EQ(saved_main(file()).width, 1280U);
}

TEST_F(ComponentRun, RecordWithoutWindowIsWrittenBackUnchanged) {
  const WindowRecord by_hand{640, 480, -900, 10, 1, 2, true, false, false, true};
  // A record named settings has no window in this run, yet it survives the rewrite unchanged.
  put_file(write_state({{"settings", by_hand}}));
  run(nullptr);
  auto table = read_state_file(file());
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->at("settings"), by_hand);
  EXPECT_TRUE(table->contains("main"));
}

TEST_F(ComponentRun, ReadOnlyFileKeepsOldContent) {
  const std::string old = write_state({{"main", {1000, 700, 10, 10, 0, 0, false, true, true, false}}});
  put_file(old);
  // With the file read-only, the move to 500,500 is not saved and the old bytes remain.
  fs::permissions(file(), fs::perms::owner_read);
  run([](fw::headless::Engine& e, fw::AppHandle&) { e.move("main", {500, 500}); });
  EXPECT_EQ(read_file(file()), old);
}

TEST_F(ComponentRun, EndWithoutExitReportWritesNothing) {
  // As after an update installer has been started: the process ends at once.
  run([](fw::headless::Engine& e, fw::AppHandle& app) {
    e.move("main", {500, 500});
    app.end_process(0);
  });
  // Not even the folder is created when the process ends this way.
  EXPECT_FALSE(fs::exists(folder()));
}

}  // namespace
}  // namespace velmor::window_state
