/*
 * Tests create_new_file, which writes the given bytes only to a path where nothing exists yet. It
 * returns Created or AlreadyExists as a value, and a failure as error text of the form "message
 * (os error N)". The tests check that it writes large and empty content in full, follows no link,
 * refuses a NUL in the name, and removes its file when a write stops part way. The last test
 * lowers RLIMIT_FSIZE and puts it back itself, so the limit holds only for that one call.
 */
#include "platform/files.hpp"

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.hpp"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;
using velmor::test_support::read_file;
using velmor::test_support::TempFolder;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(CreateNewFile, WritesAllBytesToANewFile) {
  TempFolder dir;
  std::vector<std::uint8_t> content;
  for (int i = 0; i < 70000; ++i) content.push_back(static_cast<std::uint8_t>(i * 7));
  const auto result = create_new_file(dir.path() / "a.bin", content);
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(*result, CreateOutcome::Created);
  EXPECT_EQ(read_file(dir.path() / "a.bin"), std::string(content.begin(), content.end()));
}

TEST(CreateNewFile, EmptyContentGivesAnEmptyFile) {
  TempFolder dir;
  ASSERT_EQ(create_new_file(dir.path() / "empty", {}).value(), CreateOutcome::Created);
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "empty"));
  EXPECT_EQ(fs::file_size(dir.path() / "empty"), 0U);
}

TEST(CreateNewFile, NeverTouchesWhatIsAlreadyThere) {
  TempFolder dir;
  dir.write("file", "keep me");
  fs::create_directory(dir.path() / "folder");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  fs::create_symlink(dir.path() / "file", dir.path() / "link");

  for (const char* name : {"file", "folder", "dangling", "link"}) {
    SCOPED_TRACE(name);
    const auto result = create_new_file(dir.path() / name, bytes_of("new"));
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(*result, CreateOutcome::AlreadyExists);
  }
  EXPECT_EQ(read_file(dir.path() / "file"), "keep me");
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

TEST(CreateNewFile, ReportsTheSystemErrorText) {
  TempFolder dir;
  const auto missing = create_new_file(dir.path() / "no-such-folder" / "a", bytes_of("x"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");

  dir.write("plain", "");
  const auto not_folder = create_new_file(dir.path() / "plain" / "a", bytes_of("x"));
  ASSERT_FALSE(not_folder.has_value());
  EXPECT_EQ(not_folder.error().text, "Not a directory (os error 20)");
}

TEST(CreateNewFile, RefusesANulInsteadOfCreatingAShorterName) {
  TempFolder dir;
  const auto result = create_new_file(dir.path() / std::string("a\0b", 3), bytes_of("x"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "file name contained an unexpected NUL byte");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(CreateNewFile, RemovesTheFileWhenTheWriteStopsPartWay) {
  TempFolder dir;
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto result = create_new_file(dir.path() / "big", std::vector<std::uint8_t>(10000, 1));
  setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "File too large (os error 27)");
  EXPECT_FALSE(fs::exists(dir.path() / "big"));
}

}  // namespace
}  // namespace velmor::platform
