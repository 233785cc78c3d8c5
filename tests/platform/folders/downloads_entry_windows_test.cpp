// The user's Downloads entry pointed at a folder that does not exist: the
// lookup with flags 0 is a failure and creates nothing, where KF_FLAG_CREATE
// would have made the folder. The entry is the "User Shell Folders" value of
// HKCU for FOLDERID_Downloads (wine 8 has no SHSetKnownFolderPath), changed
// only in a wine prefix of this test's own, which the build names in
// VELMOR_OWN_WINEPREFIX; elsewhere, Windows included, the test leaves the
// user's folders alone and is skipped.

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/folders.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/windows.hpp"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* shell_folders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr const wchar_t* downloads_value = L"{374DE290-123F-4565-9164-39C4925E467B}";

bool in_own_prefix() {
  wchar_t buffer[8];
  return test_support::running_under_wine() && ::GetEnvironmentVariableW(L"VELMOR_OWN_WINEPREFIX", buffer, 8) > 0;
}

// Points the entry at `folder` for the test's run and takes it away after.
class DownloadsEntry {
 public:
  explicit DownloadsEntry(const fs::path& folder) {
    const std::wstring text = folder.native();
    set_ = ::RegSetKeyValueW(HKEY_CURRENT_USER, shell_folders, downloads_value, REG_EXPAND_SZ, text.c_str(),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  ~DownloadsEntry() { ::RegDeleteKeyValueW(HKEY_CURRENT_USER, shell_folders, downloads_value); }
  DownloadsEntry(const DownloadsEntry&) = delete;
  DownloadsEntry& operator=(const DownloadsEntry&) = delete;
  bool set() const { return set_; }

 private:
  bool set_ = false;
};

TEST(DownloadsEntry, AMissingFolderIsNoFolderAndNoneIsCreated) {
  if (!in_own_prefix()) GTEST_SKIP() << "changes the user's Downloads entry: only in a wine prefix of its own";
  test_support::TempFolder dir;
  const fs::path moved = fs::absolute(dir.path()) / "Moved Downloads";
  DownloadsEntry entry(moved);
  ASSERT_TRUE(entry.set());

  EXPECT_FALSE(known_folder(KnownFolder::Downloads).has_value());
  EXPECT_FALSE(fs::exists(moved)) << "flags 0 create nothing";

  // The same entry with KF_FLAG_CREATE: the system makes the folder.
  PWSTR raw = nullptr;
  EXPECT_EQ(::SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &raw), S_OK);
  ::CoTaskMemFree(raw);
  EXPECT_TRUE(fs::is_directory(moved));

  // Once it exists, it is the Downloads folder, as the entry names it.
  const auto found = known_folder(KnownFolder::Downloads);
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(fs::equivalent(*found, moved)) << test_support::utf8_text(*found);
}

}  // namespace
}  // namespace velmor::platform
