#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/folders.hpp"
#include "platform/windows/folder_calls.hpp"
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

// Each lookup as SHGetKnownFolderPath is asked, recorded on the way to the
// system's; with `failing` set the system's answer is replaced by a failure
// that still hands back a buffer, as the documentation allows.
class KnownFolderRecorder : public ::testing::Test {
 protected:
  struct Asked {
    GUID id;
    DWORD flags;
    HANDLE token;
  };
  void SetUp() override {
    saved_ = win::folder_calls();
    asked.clear();
    failing = false;
    win::folder_calls().known_folder_path = [](REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path) {
      asked.push_back({id, flags, token});
      if (!failing) return ::SHGetKnownFolderPath(id, flags, token, path);
      *path = static_cast<PWSTR>(::CoTaskMemAlloc(sizeof(wchar_t) * 4));
      if (*path != nullptr) std::wcscpy(*path, L"C:\\");
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    };
  }
  void TearDown() override { win::folder_calls() = saved_; }

  static inline std::vector<Asked> asked;
  static inline bool failing = false;

 private:
  win::FolderCalls saved_;
};

std::string guid_text(const GUID& id) {
  wchar_t text[40] = {};
  ::StringFromGUID2(id, text, 40);
  return test_support::utf8_text(fs::path(text));
}

// The folder ids as Microsoft's Known Folder list gives them, flags 0
// (KF_FLAG_DEFAULT: an absent folder is a failure and none is created) and no
// token (the current user).
TEST_F(KnownFolderRecorder, AsksForTheDocumentedFolderWithFlagsZeroAndNoToken) {
  const struct {
    KnownFolder which;
    const char* id;
  } cases[] = {
      {KnownFolder::Downloads, "{374DE290-123F-4565-9164-39C4925E467B}"},
      {KnownFolder::Profile, "{5E6C858F-0E22-4760-9AFE-EA3317B67173}"},
      {KnownFolder::RoamingAppData, "{3EB685DB-65F9-4CF6-A03A-E3EF65729F3D}"},
      {KnownFolder::LocalAppData, "{F1B32785-6FBA-4FCF-9D55-7B8E7F157091}"},
  };
  for (const auto& c : cases) {
    asked.clear();
    EXPECT_TRUE(known_folder(c.which).has_value()) << c.id;
    ASSERT_EQ(asked.size(), 1U) << c.id;
    EXPECT_EQ(guid_text(asked[0].id), c.id);
    EXPECT_EQ(asked[0].flags, 0U) << c.id;
    EXPECT_EQ(asked[0].token, nullptr) << c.id;
  }
}

// Any result but S_OK is no folder, whatever the buffer holds.
TEST_F(KnownFolderRecorder, AFailedLookupIsNoFolder) {
  failing = true;
  for (const KnownFolder which :
       {KnownFolder::Downloads, KnownFolder::Profile, KnownFolder::RoamingAppData, KnownFolder::LocalAppData}) {
    EXPECT_FALSE(known_folder(which).has_value());
  }
  EXPECT_EQ(asked.size(), 4U);
}

std::optional<fs::path> system_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  std::optional<fs::path> folder;
  if (::SHGetKnownFolderPath(id, 0, nullptr, &raw) == S_OK) folder = fs::path(raw);
  ::CoTaskMemFree(raw);
  return folder;
}

// Wine keeps these apart as Windows does: Downloads is not Documents, and the
// roaming application-data folder is not the local one. Wine links Downloads
// and Documents to one Unix folder, so their names are compared.
TEST(KnownFolders, DownloadsIsNotDocumentsAndRoamingIsNotLocal) {
  const auto downloads = known_folder(KnownFolder::Downloads);
  const auto documents = system_folder(FOLDERID_Documents);
  ASSERT_TRUE(downloads && documents);
  EXPECT_NE(downloads->native(), documents->native());
  const auto roaming = known_folder(KnownFolder::RoamingAppData);
  const auto local = known_folder(KnownFolder::LocalAppData);
  ASSERT_TRUE(roaming && local);
  EXPECT_FALSE(fs::equivalent(*roaming, *local)) << test_support::utf8_text(*roaming);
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
