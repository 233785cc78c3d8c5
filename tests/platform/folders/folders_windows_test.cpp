#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/folders.hpp"
#include "platform/windows/lookup_calls.hpp"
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
    EXPECT_TRUE(fs::equivalent(*folder, *expected))
        << test_support::utf8_text(*folder) << " / " << test_support::utf8_text(*expected);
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

// The lookup of GetTempPath2W in kernel32, recorded; with `lacking` set it
// finds nothing, as on a system older than the function.
class TempPathLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = win::lookup_calls();
    asked.clear();
    win::lookup_calls().find_function = [](HMODULE module, LPCSTR name) -> FARPROC {
      asked.emplace_back(module, name);
      return lacking ? nullptr : ::GetProcAddress(module, name);
    };
  }
  void TearDown() override { win::lookup_calls() = saved_; }

  static inline bool lacking = false;
  static inline std::vector<std::pair<HMODULE, std::string>> asked;

 private:
  win::LookupCalls saved_;
};

TEST_F(TempPathLookup, WithoutGetTempPath2WTheOlderCallGivesTheSameFolder) {
  test_support::TempFolder dir;
  const std::wstring folder = fs::absolute(dir.path()).native();
  ScopedVariable tmp(L"TMP", folder);
  for (const bool lack : {false, true}) {
    lacking = lack;
    asked.clear();
    EXPECT_EQ(temp_dir().native(), folder + L"\\") << "lacking " << lack;
    EXPECT_EQ(temp_dir().native(), folder + L"\\") << "looked up anew on every call";
    ASSERT_EQ(asked.size(), 2U) << "lacking " << lack;
    EXPECT_EQ(asked[0].first, ::GetModuleHandleW(L"kernel32.dll"));
    EXPECT_EQ(asked[0].second, "GetTempPath2W");
  }
}

}  // namespace
}  // namespace velmor::platform
