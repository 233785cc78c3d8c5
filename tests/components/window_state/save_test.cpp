#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_content.hpp"
#include "tests/components/window_state/store_fixture.hpp"

namespace velmor::window_state {
namespace {

using fixture::open_windows;
using fixture::StoreTest;
using velmor::test_support::read_file;
using TempDir = velmor::test_support::TempFolder;
using velmor::test_support::write_file;

namespace fs = std::filesystem;

Result<platform::ReplaceOutcome> replace_file(const fs::path& target, std::string_view text) {
  return platform::replace_file(target, std::as_bytes(std::span(text)));
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

const std::string one_main_record =
    "{\n  \"main\": {\n    \"width\": 1280,\n    \"height\": 840,\n    \"x\": 312,\n    \"y\": 97,\n"
    "    \"prev_x\": 0,\n    \"prev_y\": 0,\n    \"maximized\": false,\n    \"visible\": true,\n"
    "    \"decorated\": true,\n    \"fullscreen\": false\n  }\n}";

TEST_F(StoreTest, FirstRunWritesWindowRecordAndCreatesFolders) {
  ASSERT_FALSE(fs::exists(folder().parent_path()));
  state.position = {312, 97};
  start().restore(window);
  ASSERT_FALSE(fs::exists(folder())) << "reading must not create the folder";
  ASSERT_TRUE(store->save(open_windows(window)).has_value());
  EXPECT_EQ(read_file(file()), one_main_record);
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{".window-state.json"});
}

TEST_F(StoreTest, EmptyTableWritesTwoBraces) {
  ASSERT_TRUE(start().save({}).has_value());
  EXPECT_EQ(read_file(file()), "{}");
}

TEST_F(StoreTest, SaveCapturesOpenWindowsAndKeepsOthers) {
  const WindowRecord by_hand{1, 2, 3, 4, 5, 6, true, false, false, true};
  start(RecordTable{{"main", {1000, 700, 50, 60, 0, 0, false, true, true, false}}, {"by-hand", by_hand}});
  store->restore(window);
  state.inner = {1500, 900};
  state.position = {10, 20};
  ASSERT_TRUE(store->save(open_windows(window)).has_value());

  auto back = read_state_file(file());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->at("by-hand"), by_hand);
  EXPECT_EQ(back->at("main"), (WindowRecord{1500, 900, 10, 20, 0, 0, false, true, true, false}));
}

TEST_F(StoreTest, ClosedWindowRecordWrittenAsCaptured) {
  start().restore(window);
  state.position = {-5, -6};
  store->on_close_requested(window);
  ASSERT_TRUE(store->save({}).has_value());
  EXPECT_EQ(read_state_file(file())->at("main").x, -5);
}

TEST_F(StoreTest, FailingCaptureWritesNothing) {
  start(RecordTable{{"main", default_record}});
  const std::string before = read_file(file());
  store->restore(window);
  state.failing = {"is_visible"};
  EXPECT_FALSE(store->save(open_windows(window)).has_value());
  EXPECT_EQ(read_file(file()), before);
}

TEST_F(StoreTest, NoFolderNoSave) {
  store = std::make_unique<WindowStateStore>(Settings{}, [] { return std::optional<fs::path>(); });
  store->load();
  store->restore(window);
  EXPECT_FALSE(store->save({}).has_value());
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
  start();
  EXPECT_TRUE(store->records().empty());
  EXPECT_EQ(read_file(file()), GetParam().text);
  state.position = {312, 97};
  store->restore(window);
  ASSERT_TRUE(store->save(open_windows(window)).has_value());
  EXPECT_EQ(read_file(file()), one_main_record);
}

INSTANTIATE_TEST_SUITE_P(Save, LoadRejected,
                         ::testing::Values(BadFile{"Empty", ""}, BadFile{"Truncated", one_main_record.substr(0, 40)},
                                           BadFile{"Garbage", "\x01\x02not json"},
                                           BadFile{"ByteOrderMark", "\xEF\xBB\xBF" + one_main_record}),
                         [](const auto& p) { return p.param.name; });

TEST_F(StoreTest, FolderInPlaceOfFileReadsNothing) {
  fs::create_directories(file());
  start();
  EXPECT_TRUE(store->records().empty());
}

TEST(ReplaceFile, OldFileIsNeverRewrittenInPlace) {
  // A second name for the old file shows whether its bytes were touched: an
  // in-place rewrite would truncate it, a replacement leaves it whole.
  TempDir dir;
  const fs::path target = dir.path() / ".window-state.json";
  write_file(target, "old content");
  fs::create_hard_link(target, dir.path() / "witness");
  ASSERT_TRUE(replace_file(target, "new content").has_value());
  EXPECT_EQ(read_file(target), "new content");
  EXPECT_EQ(read_file(dir.path() / "witness"), "old content");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".window-state.json", "witness"}));
}

TEST(ReplaceFile, KeepsTheOldFilePermissions) {
  TempDir dir;
  const fs::path target = dir.path() / ".window-state.json";
  write_file(target, "old");
  const auto private_mode = fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions(target, private_mode);
  ASSERT_TRUE(replace_file(target, "new").has_value());
  EXPECT_EQ(fs::status(target).permissions(), private_mode);
}

TEST(ReplaceFile, ReadOnlyFileKeepsContent) {
  TempDir dir;
  const fs::path target = dir.path() / ".window-state.json";
  write_file(target, "old content");
  fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_FALSE(replace_file(target, "new content").has_value());
  EXPECT_EQ(read_file(target), "old content");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{".window-state.json"});
}

TEST(ReplaceFile, FolderInTheWayIsLeftAndNoTempRemains) {
  TempDir dir;
  const fs::path target = dir.path() / ".window-state.json";
  fs::create_directories(target / "inner");
  EXPECT_FALSE(replace_file(target, "new").has_value());
  EXPECT_TRUE(fs::is_directory(target / "inner"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{".window-state.json"});
}

TEST(ReplaceFile, MissingFolderFails) {
  TempDir dir;
  EXPECT_FALSE(replace_file(dir.path() / "absent" / ".window-state.json", "x").has_value());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ReplaceFile, SymbolicLinkStaysAndItsFileIsReplaced) {
  TempDir dir;
  fs::create_directories(dir.path() / "real");
  const fs::path real = dir.path() / "real" / "state.json";
  write_file(real, "old");
  const fs::path link = dir.path() / ".window-state.json";
  fs::create_symlink(real, link);
  ASSERT_TRUE(replace_file(link, "new").has_value());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), "new");
  EXPECT_EQ(names_in(dir.path() / "real"), std::vector<std::string>{"state.json"});
}

// A folder that takes no new entry while its file may be written: the save
// cannot make a file beside the old one, so it rewrites the old one in place.
// Root passes every permission test, so the write then runs in a child that
// has become the unprivileged user "nobody" (uid 65534), to whom the folder
// is closed and the file open: the same refusal a user meets, from the kernel.
class FolderRefusesNewEntries : public ::testing::Test {
 protected:
  static constexpr uid_t nobody = 65534;

  void SetUp() override {
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(folder);
    write_file(target, "{\"old\": \"content that is longer than the new\"}");
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(target.c_str(), nobody, nobody), 0);
    } else {
      fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
  }
  void TearDown() override { fs::permissions(folder, fs::perms::owner_all); }

  // Runs `body` as a user for whom `folder` takes no new entry; its exit code.
  static int as_refused_user(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
        ::_exit(90);
      }
      ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  TempDir dir;
  const fs::path folder = dir.path() / "app";
  const fs::path target = folder / ".window-state.json";
};

TEST_F(FolderRefusesNewEntries, FileIsRewrittenInPlaceWhole) {
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  const int code = as_refused_user([this] {
    // The folder really refuses: else this test would prove nothing.
    if (::access(folder.c_str(), W_OK) == 0) return 91;
    auto written = replace_file(target, "{}");
    if (!written) return 92;
    return *written == platform::ReplaceOutcome::RewrittenInPlace ? 0 : 93;
  });
  ASSERT_EQ(code, 0);
  EXPECT_EQ(read_file(target), "{}");
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{".window-state.json"});
}

TEST_F(FolderRefusesNewEntries, StoreSavesItsTable) {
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

TEST_F(FolderRefusesNewEntries, ReadOnlyFileStillKeepsItsContent) {
  const std::string old = read_file(target);
  fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(as_refused_user([this] { return replace_file(target, "{}").has_value() ? 1 : 0; }), 0);
  EXPECT_EQ(read_file(target), old);
}

// What stands at the path is replaced, never opened: writing into a FIFO would
// wait for a reader, and a device must never be written or replaced.
TEST(ReplaceFile, FifoAtThePathIsReplacedByTheFile) {
  TempDir dir;
  const fs::path target = dir.path() / ".window-state.json";
  ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
  ASSERT_EQ(replace_file(target, "{}").value(), platform::ReplaceOutcome::Replaced);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
  EXPECT_EQ(read_file(target), "{}");
}

TEST(ReplaceFile, LinkToSomethingElseThanAFileIsReplacedItself) {
  TempDir dir;
  const fs::path pipe = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const fs::path& named : {pipe, dir.path() / "nothing-here"}) {
    const fs::path link = dir.path() / ".window-state.json";
    fs::remove(link);
    fs::create_symlink(named, link);
    ASSERT_TRUE(replace_file(link, "{}").has_value()) << named;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link))) << named;
    EXPECT_EQ(read_file(link), "{}");
  }
  EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
  EXPECT_FALSE(fs::exists(dir.path() / "nothing-here"));
}

TEST_F(StoreTest, ReadOnlyFileSurvivesSave) {
  start(RecordTable{{"main", {1000, 700, 50, 60, 0, 0, false, true, true, false}}});
  const std::string before = read_file(file());
  fs::permissions(file(), fs::perms::owner_read);
  store->restore(window);
  state.position = {1, 1};
  EXPECT_FALSE(store->save(open_windows(window)).has_value());
  EXPECT_EQ(read_file(file()), before);
}

TEST_F(StoreTest, NextRunComesBackWhereThisOneEnded) {
  start().restore(window);
  state.position = {400, 300};
  store->on_moved(window, state.position);
  state.inner = {1024, 768};
  store->on_resized(window, state.inner);
  store->on_close_requested(window);
  ASSERT_TRUE(store->save({}).has_value());

  auto next = windows.open("main");
  start();
  store->restore(next.window);
  EXPECT_EQ(next.state.position, (framework::PhysicalPosition{400, 300}));
  EXPECT_EQ(next.state.inner, (framework::PhysicalSize{1024, 768}));
  EXPECT_TRUE(next.state.visible);
}

TEST_F(StoreTest, ArrayRecordIsWrittenBackAsObject) {
  fs::create_directories(folder());
  write_file(file(), "{\"main\":[1280,840,312,97,0,0,false,true,true,false],\"main\":[1280,840,312,97,0,0,false,true,true,false]}");
  ASSERT_TRUE(start().save({}).has_value());
  EXPECT_EQ(read_file(file()), one_main_record);
}

}  // namespace
}  // namespace velmor::window_state
