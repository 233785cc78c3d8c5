// Which Known Folder each of the shell's files goes to, on Windows: the
// downloads, the window-state file and the webview's profile. Wine gives each
// folder its own place, as Windows does, so a folder asked for in the wrong
// place shows in the path; the recorder shows the id and flags besides.

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "components/window_state/file_location.hpp"
#include "framework/detail/app_shared.hpp"
#include "platform/windows/folder_calls.hpp"
#include "src/downloads/download_path.hpp"
#include "tests/support/temp_folder.hpp"

namespace velmor {
namespace {

namespace fs = std::filesystem;

fs::path variable(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD length = ::GetEnvironmentVariableW(name, buffer, 32768);
  if (length == 0 || length >= 32768) return {};
  return fs::path(std::wstring(buffer, length));
}

// The same name, as Windows compares names: case aside, a final separator
// aside. Wine links several of the user's folders to one Unix folder, so
// the names are compared rather than the files.
bool same_name(const fs::path& a, const fs::path& b) {
  auto plain = [](const fs::path& p) {
    std::wstring text = p.lexically_normal().native();
    while (text.size() > 3 && text.back() == L'\\') text.pop_back();
    return text;
  };
  const std::wstring x = plain(a);
  const std::wstring y = plain(b);
  return ::CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()), TRUE) ==
         CSTR_EQUAL;
}

std::string guid_text(const GUID& id) {
  wchar_t text[40] = {};
  ::StringFromGUID2(id, text, 40);
  return test_support::utf8_text(fs::path(text));
}

constexpr const char* downloads_id = "{374DE290-123F-4565-9164-39C4925E467B}";
constexpr const char* profile_id = "{5E6C858F-0E22-4760-9AFE-EA3317B67173}";
constexpr const char* roaming_id = "{3EB685DB-65F9-4CF6-A03A-E3EF65729F3D}";
constexpr const char* local_id = "{F1B32785-6FBA-4FCF-9D55-7B8E7F157091}";

// Every SHGetKnownFolderPath call, recorded on its way to the system's; the
// ids in `refused` fail as an absent folder does.
class FolderLookups : public ::testing::Test {
 protected:
  struct Asked {
    std::string id;
    DWORD flags;
    HANDLE token;
  };
  void SetUp() override {
    saved_ = platform::win::folder_calls();
    asked.clear();
    refused.clear();
    platform::win::folder_calls().known_folder_path = [](REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path) {
      asked.push_back({guid_text(id), flags, token});
      for (const auto& r : refused) {
        if (r == guid_text(id)) {
          *path = nullptr;
          return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        }
      }
      return ::SHGetKnownFolderPath(id, flags, token, path);
    };
  }
  void TearDown() override { platform::win::folder_calls() = saved_; }

  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& a : asked) out.push_back(a.id);
    return out;
  }
  void expect_default_flags() const {
    for (const auto& a : asked) {
      EXPECT_EQ(a.flags, 0U) << a.id << ": KF_FLAG_DEFAULT, the folder neither created nor checked otherwise";
      EXPECT_EQ(a.token, nullptr) << a.id << ": the current user";
    }
  }

  static inline std::vector<Asked> asked;
  static inline std::vector<std::string> refused;

 private:
  platform::win::FolderCalls saved_;
};

TEST_F(FolderLookups, DownloadsGoToTheDownloadsFolder) {
  auto path = downloads::unique_download_path("velmor-folder-test.bin");
  ASSERT_TRUE(path.has_value()) << path.error().text;
  EXPECT_EQ(ids(), std::vector<std::string>{downloads_id});
  expect_default_flags();
  PWSTR documents = nullptr;
  ASSERT_EQ(::SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &documents), S_OK);
  EXPECT_FALSE(same_name(path->parent_path(), fs::path(documents))) << "not in Documents";
  ::CoTaskMemFree(documents);
  EXPECT_EQ(path->filename(), fs::path(L"velmor-folder-test.bin"));
}

// Without a Downloads folder: the user's profile folder, then the
// temporary folder.
TEST_F(FolderLookups, WithoutDownloadsTheProfileThenTheTemporaryFolder) {
  refused = {downloads_id};
  auto in_profile = downloads::unique_download_path("velmor-folder-test.bin");
  ASSERT_TRUE(in_profile.has_value()) << in_profile.error().text;
  EXPECT_EQ(ids(), (std::vector<std::string>{downloads_id, profile_id}));
  expect_default_flags();
  EXPECT_TRUE(same_name(in_profile->parent_path(), variable(L"USERPROFILE"))) << test_support::utf8_text(*in_profile);

  asked.clear();
  refused = {downloads_id, profile_id};
  auto in_temp = downloads::unique_download_path("velmor-folder-test.bin");
  ASSERT_TRUE(in_temp.has_value()) << in_temp.error().text;
  EXPECT_EQ(ids(), (std::vector<std::string>{downloads_id, profile_id}));
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
  ASSERT_GT(length, 0U);
  EXPECT_TRUE(same_name(in_temp->parent_path(), fs::path(std::wstring(temp, length))))
      << test_support::utf8_text(*in_temp);
}

// The window-state file under the roaming folder (APPDATA), the webview's
// profile under the local one (LOCALAPPDATA); wine sets the two apart.
TEST_F(FolderLookups, WindowStateIsRoamingAndTheWebviewProfileLocal) {
  const fs::path roaming = variable(L"APPDATA");
  const fs::path local = variable(L"LOCALAPPDATA");
  ASSERT_FALSE(roaming.empty() || local.empty());
  ASSERT_FALSE(same_name(roaming, local));

  const auto state = window_state::roaming_app_folder();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(ids(), std::vector<std::string>{roaming_id});
  EXPECT_TRUE(same_name(state->parent_path(), roaming)) << test_support::utf8_text(*state);
  EXPECT_EQ(state->filename(), fs::path(L"ai.velmor.desktop.shell"));

  asked.clear();
  const fs::path profile = framework::detail::local_data_directory("ai.velmor.desktop.shell");
  EXPECT_EQ(ids(), std::vector<std::string>{local_id});
  EXPECT_TRUE(same_name(profile.parent_path(), local)) << test_support::utf8_text(profile);
  EXPECT_EQ(profile.filename(), fs::path(L"ai.velmor.desktop.shell"));
  expect_default_flags();
}

}  // namespace
}  // namespace velmor
