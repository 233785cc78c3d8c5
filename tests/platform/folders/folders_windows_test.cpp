#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/folders.hpp"
#include "tests/support/temp_folder.hpp"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> variable(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD length = ::GetEnvironmentVariableW(name, buffer, 32768);
  if (length == 0 || length >= 32768) return std::nullopt;
  return fs::path(std::wstring(buffer, length));
}

// Restores a variable of the process when the test ends.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name), old_(variable(name)) {
    ::SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedVariable() { ::SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const wchar_t* name_;
  std::optional<fs::path> old_;
};

TEST(KnownFolders, AreTheUsersOwnFolders) {
  struct Case {
    KnownFolder which;
    const wchar_t* variable;  // what the system also sets from the same profile
  };
  for (const Case c : {Case{KnownFolder::Profile, L"USERPROFILE"}, Case{KnownFolder::RoamingAppData, L"APPDATA"},
                       Case{KnownFolder::LocalAppData, L"LOCALAPPDATA"}}) {
    const auto folder = known_folder(c.which);
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->is_absolute()) << test_support::utf8_text(*folder);
    const auto expected = variable(c.variable);
    ASSERT_TRUE(expected.has_value());
    EXPECT_TRUE(fs::equivalent(*folder, *expected)) << test_support::utf8_text(*folder) << " / " << test_support::utf8_text(*expected);
  }
  const auto downloads = known_folder(KnownFolder::Downloads);
  ASSERT_TRUE(downloads.has_value());
  EXPECT_TRUE(downloads->is_absolute());
  EXPECT_NE(downloads->native().back(), L'\\');
}

TEST(TempDir, FollowsTmpAtOnceAndEndsInASeparator) {
  test_support::TempFolder dir;
  const std::wstring folder = fs::absolute(dir.path()).native();
  {
    ScopedVariable tmp(L"TMP", folder);
    EXPECT_EQ(temp_dir().native(), folder + L"\\");
  }
  EXPECT_NE(temp_dir().native(), folder + L"\\");
  EXPECT_EQ(temp_dir().native().back(), L'\\');
}

}  // namespace
}  // namespace velmor::platform
