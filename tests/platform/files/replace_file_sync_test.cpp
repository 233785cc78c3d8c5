/*
 * Tests that replacing a file on Linux syncs the new file before the rename and the folder after
 * it, and what a failing sync leaves behind. The fsync defined here takes every call while a test
 * has set a watched path: it records which file the descriptor names and what the watched file
 * held at that moment, and it can fail a chosen call with EIO. SetUp writes "old" to state.json
 * and turns recording on, and TearDown clears the log so later tests record nothing. The last test
 * runs its checks as a refused user and learns the result only from the exit code.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "tests/support/refused_folder.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

// What one fsync call synced, and what the watched file held at that moment.
struct Sync {
  fs::path synced;
  std::string watched_content;
};

// Recording is on only while a test has set `watched`; `fail_call` makes that
// call (counted from 0) fail with EIO.
struct SyncLog {
  std::optional<fs::path> watched;
  std::optional<std::size_t> fail_call;
  std::vector<Sync> calls;
};
SyncLog sync_log;

}  // namespace

// This program's own fsync stands in for the C library's, so the tests see
// which file each sync reached and when, and can make one fail.
extern "C" int fsync(int fd) {
  if (sync_log.watched) {
    // readlink writes no NUL and is given one byte less than the buffer; a failed or empty read
    // leaves the path empty.
    char link[PATH_MAX] = {};
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(proc.c_str(), link, sizeof link - 1);
    const fs::path synced = length > 0 ? fs::path(std::string(link, static_cast<std::size_t>(length))) : fs::path();
    // Reading the watched file at each sync shows whether the rename had already happened when
    // that sync ran.
    sync_log.calls.push_back({synced, velmor::test_support::read_file(*sync_log.watched)});
    // The index of this call is size minus one, so a fail_call of 0 fails the first sync; an empty
    // fail_call never matches.
    if (sync_log.fail_call == sync_log.calls.size() - 1) {
      errno = EIO;
      return -1;
    }
  }
  // Going straight to the system call keeps this function from calling itself.
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace velmor::platform {
namespace {

using test_support::FolderRefusesNewEntries;
using test_support::names_in;
using test_support::read_file;
using test_support::write_file;

Result<ReplaceOutcome> replace_file(const fs::path& target, std::string_view text) {
  return platform::replace_file(target, std::as_bytes(std::span(text)));
}

class ReplaceFileSync : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(target, "old");
    sync_log = SyncLog{target, std::nullopt, {}};
  }
  void TearDown() override { sync_log = SyncLog{}; }

  test_support::TempFolder dir;
  // The descriptor's link is the resolved path, so the folder is made canonical before any
  // comparison.
  const fs::path folder = fs::canonical(dir.path());
  const fs::path target = folder / "state.json";
};

TEST_F(ReplaceFileSync, NewFileReachesTheDiskBeforeTheRenameAndTheFolderAfterIt) {
  ASSERT_EQ(replace_file(target, "new").value(), ReplaceOutcome::Replaced);
  ASSERT_EQ(sync_log.calls.size(), 2U);
  EXPECT_EQ(sync_log.calls[0].synced.parent_path(), folder);
  EXPECT_NE(sync_log.calls[0].synced, target);
  EXPECT_EQ(sync_log.calls[0].watched_content, "old") << "synced only after the rename";
  EXPECT_EQ(sync_log.calls[1].synced, folder);
  EXPECT_EQ(sync_log.calls[1].watched_content, "new");
}

TEST_F(ReplaceFileSync, FailingSyncOfTheNewFileLeavesTheOldOneAndNoTemp) {
  sync_log.fail_call = 0;
  const auto result = replace_file(target, "new");
  ASSERT_FALSE(result.has_value());
  // EIO is error 5 on Linux.
  EXPECT_EQ(result.error().text, "Input/output error (os error 5)");
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"state.json"});
}

TEST_F(ReplaceFileSync, FailingSyncOfTheFolderIsReported) {
  sync_log.fail_call = 1;
  const auto result = replace_file(target, "new");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text,
            target.string() + " was replaced but its folder could not be synced: Input/output error (os error 5)");
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"state.json"});
}

// The child's log is its own: it answers by its exit code.
TEST_F(FolderRefusesNewEntries, RewriteInPlaceReachesTheDiskBeforeSuccess) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing sync" : "sync");
    const int code = as_refused_user([&] {
      sync_log = SyncLog{target, fail ? std::optional<std::size_t>(0) : std::nullopt, {}};
      const auto written = replace_file(target, "{}");
      // In a folder that takes no new entries, the only sync must reach the target itself; each
      // code from 91 to 94 names the check that failed.
      if (sync_log.calls.size() != 1 || sync_log.calls[0].synced != fs::canonical(target)) return 91;
      if (sync_log.calls[0].watched_content != "{}") return 92;
      if (fail) return !written && written.error().text == "Input/output error (os error 5)" ? 0 : 93;
      return written && *written == ReplaceOutcome::RewrittenInPlace ? 0 : 94;
    });
    EXPECT_EQ(code, 0);
  }
}

}  // namespace
}  // namespace velmor::platform
