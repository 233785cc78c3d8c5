/*
 * Tests how WindowStateStore writes its state file, using the StoreTest fixture's temporary
 * application folder and its headless "main" window. Most tests call `start` to load an optional
 * table, call `restore`, move or resize the window through `state`, then `save`, and compare the
 * file's exact text. They cover creating folders on first run, paths longer than MAX_PATH, keeping
 * records of windows that are not open, and records captured at close. They also check that a
 * failing capture, a missing folder or a read-only file leave the disk unchanged, and that an
 * unreadable file loads as empty and is replaced by the next save.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_content.hpp"
#include "tests/components/window_state/store_fixture.hpp"
#ifndef _WIN32
#include "tests/support/refused_folder.hpp"
#endif

namespace velmor::window_state {
namespace {

using fixture::open_windows;
using fixture::StoreTest;
#ifndef _WIN32
using velmor::test_support::FolderRefusesNewEntries;
#endif
using velmor::test_support::names_in;
using velmor::test_support::read_file;
using velmor::test_support::write_file;

namespace fs = std::filesystem;

// The exact text `write_state` gives for one "main" record: the headless window's starting size of
// 1280 x 840 at the position 312, 97 that the tests set.
const std::string one_main_record =
    "{\n  \"main\": {\n    \"width\": 1280,\n    \"height\": 840,\n    \"x\": 312,\n    \"y\": 97,\n"
    "    \"prev_x\": 0,\n    \"prev_y\": 0,\n    \"maximized\": false,\n    \"visible\": true,\n"
    "    \"decorated\": true,\n    \"fullscreen\": false\n  }\n}";

TEST_F(StoreTest, FirstRunWritesWindowRecordAndCreatesFolders) {
  // Even the folder's parent is missing, so the save must create both the "app" folder and the
  // identifier folder beneath it.
  ASSERT_FALSE(fs::exists(folder().parent_path()));
  state.position = {312, 97};
  start().restore(window);
  ASSERT_FALSE(fs::exists(folder())) << "reading must not create the folder";
  ASSERT_TRUE(store->save(open_windows(window)).has_value());
  EXPECT_EQ(read_file(file()), one_main_record);
  // Only the state file is left in the folder, so a save leaves no helper files behind.
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{".window-state.json"});
}

// A profile folder deep enough that the file's path is past MAX_PATH, where
// Windows refuses a plain path.
TEST_F(StoreTest, UnderADeepProfileFolderTheFileIsWrittenAndRead) {
  fs::path deep = dir.path();
  // Five names of 50 letters each add 5 × 51 = 255 characters; with "/ai.velmor.desktop.shell"
  // (24) and "/.window-state.json" (19), the file path is at least 298 characters, whatever the
  // temporary root is.
  for (int i = 0; i < 5; ++i) deep /= std::string(50, static_cast<char>('a' + i));
  deep /= "ai.velmor.desktop.shell";
  ASSERT_GT((deep / ".window-state.json").native().size(), 260U);
  state.position = {312, 97};
  // Built by hand rather than with `start`, because its folder provider must return the deep path
  // instead of `folder()`.
  store = std::make_unique<WindowStateStore>(Settings{}, [deep] { return std::optional(deep); });
  store->load();
  store->restore(window);
  ASSERT_TRUE(store->save(open_windows(window)).has_value());
  // Read back through the platform reader, capped at 4096 bytes, rather than through the test
  // helper.
  EXPECT_EQ(platform::read_regular_file(deep / ".window-state.json", 4096).value(), one_main_record);

  // A second store loading the same deep path must see the record the first one wrote.
  auto next = std::make_unique<WindowStateStore>(Settings{}, [deep] { return std::optional(deep); });
  next->load();
  EXPECT_EQ(next->records().at("main"), store->records().at("main"));
}

TEST_F(StoreTest, EmptyTableWritesTwoBraces) {
  ASSERT_TRUE(start().save({}).has_value());
  EXPECT_EQ(read_file(file()), "{}");
}

TEST_F(StoreTest, SaveCapturesOpenWindowsAndKeepsOthers) {
  // A record for a label with no open window; the save must copy it through unchanged.
  const WindowRecord by_hand{1, 2, 3, 4, 5, 6, true, false, false, true};
  start(RecordTable{{"main", {1000, 700, 50, 60, 0, 0, false, true, true, false}}, {"by-hand", by_hand}});
  store->restore(window);
  state.inner = {1500, 900};
  state.position = {10, 20};
  ASSERT_TRUE(store->save(open_windows(window)).has_value());

  auto back = read_state_file(file());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->at("by-hand"), by_hand);
  // Size comes from `state.inner` and position from `state.position`, while the other six fields
  // keep their loaded values.
  EXPECT_EQ(back->at("main"), (WindowRecord{1500, 900, 10, 20, 0, 0, false, true, true, false}));
}

TEST_F(StoreTest, ClosedWindowRecordWrittenAsCaptured) {
  start().restore(window);
  state.position = {-5, -6};
  // The close request captures the window's state, so `save({})`, with no open windows, still
  // writes the record, negative coordinates included.
  store->on_close_requested(window);
  ASSERT_TRUE(store->save({}).has_value());
  EXPECT_EQ(read_state_file(file())->at("main").x, -5);
}

TEST_F(StoreTest, FailingCaptureWritesNothing) {
  start(RecordTable{{"main", default_record}});
  const std::string before = read_file(file());
  store->restore(window);
  // Making the `is_visible` query fail makes the capture fail, so `save` returns no value and the
  // old file must stay byte for byte.
  state.failing = {"is_visible"};
  EXPECT_FALSE(store->save(open_windows(window)).has_value());
  EXPECT_EQ(read_file(file()), before);
}

TEST_F(StoreTest, NoFolderNoSave) {
  // The folder provider finds no folder, so the save has nowhere to write.
  store = std::make_unique<WindowStateStore>(Settings{}, [] { return std::optional<fs::path>(); });
  store->load();
  store->restore(window);
  EXPECT_FALSE(store->save({}).has_value());
  // Nothing may appear anywhere in the temporary folder.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

struct BadFile {
  std::string name;
  std::string text;
};

class LoadRejected : public StoreTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(LoadRejected, StartsEmptyLeavesFileThenRewrites) {
  fs::create_directories(folder());
  write_file(file(), GetParam().text);
  // Any rejected content loads as an empty table but stays on disk until the next save overwrites
  // it.
  start();
  EXPECT_TRUE(store->records().empty());
  EXPECT_EQ(read_file(file()), GetParam().text);
  state.position = {312, 97};
  store->restore(window);
  ASSERT_TRUE(store->save(open_windows(window)).has_value());
  EXPECT_EQ(read_file(file()), one_main_record);
}

// Each case names its test through the lambda. "Truncated" is the first 40 bytes of a valid file,
// and "ByteOrderMark" is a valid file preceded by the UTF-8 byte order mark, which the loader
// rejects.
INSTANTIATE_TEST_SUITE_P(Save, LoadRejected,
                         ::testing::Values(BadFile{"Empty", ""}, BadFile{"Truncated", one_main_record.substr(0, 40)},
                                           BadFile{"Garbage", "\x01\x02not json"},
                                           BadFile{"ByteOrderMark", "\xEF\xBB\xBF" + one_main_record}),
                         [](const auto& p) { return p.param.name; });

TEST_F(StoreTest, FolderInPlaceOfFileReadsNothing) {
  // A folder where the file should be is read as no records.
  fs::create_directories(file());
  start();
  EXPECT_TRUE(store->records().empty());
}

// A folder closed to new entries needs another user (fork, setuid): Linux only.
#ifndef _WIN32
TEST_F(FolderRefusesNewEntries, StoreSavesItsTable) {
  // The store is built and used inside the lambda so that every file operation runs as the refused
  // user; 92 marks a failed save in the returned exit code.
  const int code = as_refused_user([this] {
    WindowStateStore store(Settings{}, [this] { return std::optional(folder); });
    store.load();
    fixture::HeadlessWindows windows;
    auto opened = windows.open("main");
    opened.state.position = {312, 97};
    store.restore(opened.window);
    return store.save(open_windows(opened.window)).has_value() ? 0 : 92;
  });
  ASSERT_EQ(code, 0);
  EXPECT_EQ(read_file(target), one_main_record);
}
#endif

TEST_F(StoreTest, ReadOnlyFileSurvivesSave) {
  start(RecordTable{{"main", {1000, 700, 50, 60, 0, 0, false, true, true, false}}});
  const std::string before = read_file(file());
  // With only owner read permission left, the save must fail and keep the old contents.
  fs::permissions(file(), fs::perms::owner_read);
  store->restore(window);
  state.position = {1, 1};
  EXPECT_FALSE(store->save(open_windows(window)).has_value());
  EXPECT_EQ(read_file(file()), before);
}

TEST_F(StoreTest, NextRunComesBackWhereThisOneEnded) {
  start().restore(window);
  state.position = {400, 300};
  // The move and resize events are reported to the store as well as applied to the headless state,
  // before the close request captures them.
  store->on_moved(window, state.position);
  state.inner = {1024, 768};
  store->on_resized(window, state.inner);
  store->on_close_requested(window);
  ASSERT_TRUE(store->save({}).has_value());

  // A fresh "main" window starts hidden at 1280 x 840, centred, so the checks below only pass if
  // the restore applies the saved record.
  auto next = windows.open("main");
  start();
  store->restore(next.window);
  EXPECT_EQ(next.state.position, (framework::PhysicalPosition{400, 300}));
  EXPECT_EQ(next.state.inner, (framework::PhysicalSize{1024, 768}));
  EXPECT_TRUE(next.state.visible);
}

TEST_F(StoreTest, ArrayRecordIsWrittenBackAsObject) {
  fs::create_directories(folder());
  // An array record under the key "main", given twice. After loading and a save with no open
  // windows, it must come back as the single object-form record.
  write_file(
      file(),
      "{\"main\":[1280,840,312,97,0,0,false,true,true,false],\"main\":[1280,840,312,97,0,0,false,true,true,false]}");
  ASSERT_TRUE(start().save({}).has_value());
  EXPECT_EQ(read_file(file()), one_main_record);
}

}  // namespace
}  // namespace velmor::window_state
