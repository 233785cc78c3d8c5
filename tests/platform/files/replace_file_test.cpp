/*
 * Tests platform::replace_file on POSIX, which puts a file holding the given bytes at a path and
 * reports through ReplaceOutcome how it did so. Each test sets up a fresh temporary folder and
 * calls the local text wrapper. It then checks the content, the permissions, the inode or the
 * folder listing. When a call succeeds, the old file is normally replaced by a new one and its
 * inode is left untouched. When a call fails, the old content stays and no stray name is left
 * behind. The FolderRefusesNewEntries fixture covers the case where no new name can be made, so
 * the same inode is rewritten in place.
 */
#include "platform/files.hpp"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/refused_folder.hpp"
#include "tests/support/temp_folder.hpp"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;
using test_support::FolderRefusesNewEntries;
using test_support::names_in;
using test_support::read_file;
using test_support::write_file;
using TempDir = test_support::TempFolder;

// Lets the tests pass text: as_bytes gives a byte view of the string's characters, so the text
// must outlive the call.
Result<ReplaceOutcome> replace_file(const fs::path& target, std::string_view text) {
  return platform::replace_file(target, std::as_bytes(std::span(text)));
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
  // The listing holds just the two names, so no temporary file was left beside the target.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".window-state.json", "witness"}));
}

TEST(ReplaceFile, KeepsTheOldFilePermissions) {
  TempDir dir;
  const fs::path target = dir.path() / ".window-state.json";
  write_file(target, "old");
  // Owner read and write only: the replacement must end up with exactly these bits, not whatever
  // mode a new file would be given.
  const auto private_mode = fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions(target, private_mode);
  ASSERT_TRUE(replace_file(target, "new").has_value());
  EXPECT_EQ(fs::status(target).permissions(), private_mode);
}

TEST(ReplaceFile, ReadOnlyFileKeepsContent) {
  TempDir dir;
  const fs::path target = dir.path() / ".window-state.json";
  write_file(target, "old content");
  // Read-only for everyone while the folder stays writable: the call must refuse rather than
  // rename a new file over it, and the old bytes must stay.
  fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_FALSE(replace_file(target, "new content").has_value());
  EXPECT_EQ(read_file(target), "old content");
  // A refused attempt leaves no temporary file behind.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{".window-state.json"});
}

TEST(ReplaceFile, FolderInTheWayIsLeftAndNoTempRemains) {
  TempDir dir;
  const fs::path target = dir.path() / ".window-state.json";
  // A folder with something inside stands at the target name, and the call must fail without
  // removing or changing it.
  fs::create_directories(target / "inner");
  EXPECT_FALSE(replace_file(target, "new").has_value());
  EXPECT_TRUE(fs::is_directory(target / "inner"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{".window-state.json"});
}

TEST(ReplaceFile, MissingFolderFails) {
  TempDir dir;
  // The parent does not exist, so the call fails; the temp folder stays empty, which means neither
  // the parent nor a temporary file was made.
  EXPECT_FALSE(replace_file(dir.path() / "absent" / ".window-state.json", "x").has_value());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ReplaceFile, SymbolicLinkStaysAndItsFileIsReplaced) {
  TempDir dir;
  fs::create_directories(dir.path() / "real");
  const fs::path real = dir.path() / "real" / "state.json";
  write_file(real, "old");
  const fs::path link = dir.path() / ".window-state.json";
  // The target name is a link to a regular file in another folder, so the new content must reach
  // the linked file while the link itself stays.
  fs::create_symlink(real, link);
  ASSERT_TRUE(replace_file(link, "new").has_value());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), "new");
  // No leftover name sits in the folder that holds the linked file.
  EXPECT_EQ(names_in(dir.path() / "real"), std::vector<std::string>{"state.json"});
}

TEST_F(FolderRefusesNewEntries, FileIsRewrittenInPlaceWhole) {
  // Inode and mode are read before the call so that, afterwards, they show the same file was
  // written rather than replaced.
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  // The lambda reports through its return value, and each failed check has its own code, so
  // comparing the result with 0 below also tells which check failed.
  const int code = as_refused_user([this] {
    // The folder really refuses: else this test would prove nothing.
    if (::access(folder.c_str(), W_OK) == 0) return 91;
    auto written = replace_file(target, "{}");
    if (!written) return 92;
    return *written == ReplaceOutcome::RewrittenInPlace ? 0 : 93;
  });
  ASSERT_EQ(code, 0);
  EXPECT_EQ(read_file(target), "{}");
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  // The same inode and mode mean the file was rewritten in place, and the listing shows that no
  // temporary file was left.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{".window-state.json"});
}

TEST_F(FolderRefusesNewEntries, ReadOnlyFileStillKeepsItsContent) {
  const std::string old = read_file(target);
  // A read-only file in a folder that refuses new entries can be neither replaced nor rewritten,
  // so the call must fail and keep the old content.
  fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(as_refused_user([this] { return replace_file(target, "{}").has_value() ? 1 : 0; }), 0);
  EXPECT_EQ(read_file(target), old);
}

// What stands at the path is replaced, never opened: writing into a FIFO would
// wait for a reader, and a device must never be written or replaced.
TEST(ReplaceFile, FifoAtThePathIsReplacedByTheFile) {
  TempDir dir;
  const fs::path target = dir.path() / ".window-state.json";
  // A FIFO with no reader stands at the path, and the call must return Replaced instead of
  // blocking while it opens the FIFO.
  ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
  ASSERT_EQ(replace_file(target, "{}").value(), ReplaceOutcome::Replaced);
  // symlink_status looks at the name itself, so this proves a regular file now stands there in
  // place of the FIFO.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
  EXPECT_EQ(read_file(target), "{}");
}

TEST(ReplaceFile, LinkToSomethingElseThanAFileIsReplacedItself) {
  TempDir dir;
  const fs::path pipe = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Two rounds run, one with a link to a FIFO and one with a dangling link; in both, the link
  // itself becomes a regular file, unlike a link to a regular file, which is followed.
  for (const fs::path& named : {pipe, dir.path() / "nothing-here"}) {
    const fs::path link = dir.path() / ".window-state.json";
    // Removes the regular file left by the previous round, so each round starts from a fresh link.
    fs::remove(link);
    fs::create_symlink(named, link);
    ASSERT_TRUE(replace_file(link, "{}").has_value()) << named;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link))) << named;
    EXPECT_EQ(read_file(link), "{}");
  }
  // The FIFO the link named is still a FIFO, and the dangling link's target was never created.
  EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
  EXPECT_FALSE(fs::exists(dir.path() / "nothing-here"));
}

}  // namespace
}  // namespace velmor::platform
