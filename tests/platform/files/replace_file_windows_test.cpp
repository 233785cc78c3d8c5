// replace_file on Windows, where a read-only attribute, not a permission bit,
// keeps a file from being written, and an existing file is replaced by
// ReplaceFileW.

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/windows.hpp"
#include "tests/support/windows_security.hpp"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;
using test_support::access_list_text;
using test_support::current_user_sid;
using test_support::names_in;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

std::span<const std::byte> bytes(std::string_view text) { return std::as_bytes(std::span(text)); }

// The file's access list in its text form.
std::wstring access_list(const fs::path& file) {
  DWORD size = 0;
  ::GetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::vector<std::byte> buffer(size);
  if (size == 0 || !::GetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, buffer.data(), size, &size)) return {};
  return access_list_text(buffer.data());
}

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

// What the file had besides its content stays: its attributes and its access
// list, which a new file renamed over it would not have (ReplaceFileW carries
// them over). Wine keeps no hidden attribute on a Linux file system and makes
// access lists of the permission bits, which its ReplaceFileW does not carry
// over: there only the content is checked.
TEST(ReplaceFile, AnExistingFileKeepsItsAttributesAndAccessList) {
  TempFolder dir;
  const fs::path file = dir.path() / "window-state.json";
  write_file(file, "old");
  ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  // Protected, so that nothing comes from the folder: the user and SYSTEM only.
  const std::wstring given = L"D:P(A;;FA;;;" + current_user_sid() + L")(A;;FA;;;SY)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(
      ::ConvertStringSecurityDescriptorToSecurityDescriptorW(given.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
  ASSERT_TRUE(
      ::SetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, descriptor));
  ::LocalFree(descriptor);
  const std::wstring before = access_list(file);
  ASSERT_FALSE(before.empty());

  const auto replaced = replace_file(file, bytes("new"));
  ASSERT_TRUE(replaced.has_value()) << replaced.error().text;
  EXPECT_EQ(*replaced, ReplaceOutcome::Replaced);
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"window-state.json"});
  if (!test_support::running_under_wine()) {
    EXPECT_NE(::GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0U) << "still hidden";
    EXPECT_EQ(access_list(file), before);
  }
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
