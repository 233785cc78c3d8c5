// replace_file on Windows, where a read-only attribute, not a permission bit,
// keeps a file from being written, and the rename is MoveFileExW's.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "tests/support/temp_folder.hpp"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;
using test_support::names_in;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

std::span<const std::byte> bytes(std::string_view text) { return std::as_bytes(std::span(text)); }

TEST(ReplaceFile, NewAndExistingFilesGetTheWholeContent) {
  TempFolder dir;
  const fs::path file = dir.path() / ".window-state.json";
  ASSERT_EQ(replace_file(file, bytes("first")).value(), ReplaceOutcome::Replaced);
  EXPECT_EQ(read_file(file), "first");
  write_file(file, "an old content that is longer than the new one");
  ASSERT_EQ(replace_file(file, bytes("{}")).value(), ReplaceOutcome::Replaced);
  EXPECT_EQ(read_file(file), "{}");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{".window-state.json"}) << "no file is left beside it";
}

TEST(ReplaceFile, AReadOnlyFileKeepsItsContent) {
  TempFolder dir;
  const fs::path file = dir.path() / "state.json";
  write_file(file, "old");
  ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  const auto replaced = replace_file(file, bytes("new"));
  ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_TRUE(replaced.error().text.ends_with("is read-only")) << replaced.error().text;
  EXPECT_EQ(read_file(file), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(ReplaceFile, AFileHeldOpenByAnotherProgramIsNotChanged) {
  TempFolder dir;
  const fs::path file = dir.path() / "state.json";
  write_file(file, "old");
  // Opened without sharing, as another program may hold it.
  HANDLE held = ::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto replaced = replace_file(file, bytes("new"));
  ::CloseHandle(held);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_NE(replaced.error().text.find("cannot be written"), std::string::npos) << replaced.error().text;
  EXPECT_EQ(read_file(file), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(ReplaceFile, AFolderAtThePathIsRefused) {
  TempFolder dir;
  fs::create_directory(dir.path() / "taken");
  const auto replaced = replace_file(dir.path() / "taken", bytes("x"));
  ASSERT_FALSE(replaced.has_value());
  EXPECT_TRUE(replaced.error().text.ends_with("is a folder")) << replaced.error().text;
  EXPECT_TRUE(fs::is_directory(dir.path() / "taken"));
}

TEST(ReplaceFile, AMissingFolderFailsWithTheSystemsError) {
  TempFolder dir;
  const auto replaced = replace_file(dir.path() / "missing" / "state.json", bytes("x"));
  ASSERT_FALSE(replaced.has_value());
  EXPECT_TRUE(replaced.error().text.ends_with("(os error 3)")) << replaced.error().text;
}

TEST(ReplaceFile, ANulInTheNameIsRefused) {
  TempFolder dir;
  const auto replaced = replace_file(dir.path() / std::wstring(L"a\0b", 3), bytes("x"));
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().text, "strings passed to WinAPI cannot contain NULs");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

}  // namespace
}  // namespace velmor::platform
