#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "components/window_state/state_file.hpp"
#include "components/window_state/window_state.hpp"
#include "tests/components/window_state/fake_window.hpp"
#include "tests/support/temp_folder.hpp"

namespace velmor::window_state::fakes {

// A store whose application folder lies in a temporary folder; `start` puts a
// file there holding `table` (or none) and reads it as the component's setup does.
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
  std::unique_ptr<WindowStateStore> store;
  FakeWindow window;
};

}  // namespace velmor::window_state::fakes
