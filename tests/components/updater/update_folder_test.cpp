/*
 * Checks how the updater names and creates its download folder. update_folder_prefix and
 * installer_file_name build names from product and version. create_update_folder appends six
 * random characters to the prefix and asks FolderNaming's make_directory whether each candidate
 * was made or already taken. The seeds and make_directory in FolderNaming can be replaced with
 * counters, so attempts and reseeds are counted without touching disk; default_folder_naming uses
 * the real file system.
 */
#include "components/updater/update_folder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/file_content.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "tests/lib/minisign/minisign_tool.hpp"
#include "tests/support/windows.hpp"

namespace velmor::updater {
namespace {

using test_support::TempFolder;
using test_support::write_file;

TEST(InstallNames, FolderAndFile) {
  struct Case {
    std::string version;
    InstallerType type;
    std::string prefix;
    std::string file;
  };
  // The version text is used verbatim, pre-release and build parts included; Nsis gives .exe and
  // Msi gives .msi.
  const std::vector<Case> cases = {
      {"2.0.0", InstallerType::Nsis, "Velmor AI-2.0.0-updater-", "Velmor AI-2.0.0-installer.exe"},
      {"2.0.0+5", InstallerType::Nsis, "Velmor AI-2.0.0+5-updater-", "Velmor AI-2.0.0+5-installer.exe"},
      {"2.0.0-beta.1+build.5", InstallerType::Msi, "Velmor AI-2.0.0-beta.1+build.5-updater-",
       "Velmor AI-2.0.0-beta.1+build.5-installer.msi"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update_folder_prefix("Velmor AI", c.version), c.prefix);
    EXPECT_EQ(installer_file_name("Velmor AI", c.version, c.type), c.file);
  }
}

TEST(UpdateFolder, CreatedWithSixRandomCharacters) {
  TempFolder base;
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto folder = create_update_folder(base.path(), "Velmor AI-2.0.0-updater-", default_folder_naming());
    ASSERT_TRUE(folder) << folder.error().text;
    EXPECT_TRUE(std::filesystem::is_directory(*folder));
    EXPECT_EQ(folder->parent_path(), base.path());
    const std::string name = folder->filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex("Velmor AI-2\\.0\\.0-updater-[A-Za-z0-9]{6}"))) << name;
    names.insert(name);
  }
  // Three calls in one folder must give three different names.
  EXPECT_EQ(names.size(), 3u);
}

TEST(UpdateFolder, AttemptsAndReseed) {
  struct Case {
    std::uint32_t taken;  // names found taken before one is free
    bool succeeds;
    int os_seeds;
  };
  // The rows show a single reseed from os_seed after the third taken name, and none after that.
  // With folder_attempts taken names, creation gives up after exactly folder_attempts calls.
  const std::vector<Case> cases = {
      {0, true, 0}, {2, true, 0}, {3, true, 1}, {10, true, 1}, {folder_attempts, false, 1},
  };
  for (const auto& c : cases) {
    std::uint32_t calls = 0;
    int os_seeds = 0;
    std::set<std::string> tried;
    FolderNaming naming;
    naming.thread_seed = [] { return 7u; };
    naming.os_seed = [&] {
      ++os_seeds;
      return 99u;
    };
    naming.make_directory = [&](const std::filesystem::path& p) -> Result<bool> {
      tried.insert(p.filename().string());
      // false means the name was taken; for taken = 3 the answers are false, false, false, then
      // true on the fourth call.
      return calls++ >= c.taken;
    };
    auto folder = create_update_folder("/base", "p-", naming);
    EXPECT_EQ(folder.has_value(), c.succeeds) << c.taken;
    EXPECT_EQ(os_seeds, c.os_seeds) << c.taken;
    EXPECT_EQ(calls, c.succeeds ? c.taken + 1 : folder_attempts) << c.taken;
    if (!c.succeeds) {
      EXPECT_EQ(folder.error().text, "too many temporary files exist");
    }
    if (c.taken >= 10) {
      // More than nine distinct names show the generator advances between attempts.
      EXPECT_GT(tried.size(), 9u);  // names differ from attempt to attempt
    }
  }

  // Any other failure ends the attempts at once.
  FolderNaming failing = default_folder_naming();
  int calls = 0;
  // A failure result, unlike a taken answer, is not retried: the text comes back unchanged after
  // one call.
  failing.make_directory = [&](const std::filesystem::path&) -> Result<bool> {
    ++calls;
    return fail("Permission denied (os error 13)");
  };
  auto denied = create_update_folder("/base", "p-", failing);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().text, "Permission denied (os error 13)");
  EXPECT_EQ(calls, 1);
}

// The system's own error for the folder's path: CreateDirectoryW's
// ERROR_PATH_NOT_FOUND on Windows ("The system cannot find the path
// specified."), mkdir's ENOENT on Linux; not the C runtime's.
TEST(UpdateFolder, AMissingBaseIsTheSystemsError) {
  TempFolder base;
  const std::filesystem::path missing = base.path() / "missing";
  auto folder = create_update_folder(missing, "x-", default_folder_naming());
  ASSERT_FALSE(folder);
#ifdef _WIN32
  const int code = 3;
#else
  const int code = 2;
#endif
  const std::string text = folder.error().text;
  // The folder name ends in six random characters, so only the prefix up to missing/x- is
  // compared, without a closing quote.
  EXPECT_TRUE(text.starts_with(platform::os_error_text(code) + " at path \"" + platform::utf8_of_path(missing / "x-")))
      << text;
  if (!test_support::running_under_wine()) {
#ifdef _WIN32
    EXPECT_TRUE(text.starts_with("The system cannot find the path specified. (os error 3) at path ")) << text;
#endif
  }
}

// A temporary folder deep enough that the folder's path and the installer's
// are past MAX_PATH, where Windows refuses a plain path.
TEST(UpdateFolder, UnderADeepTemporaryFolder) {
  TempFolder base;
  std::filesystem::path deep = base.path();
  // Five 50-character segments under the base, plus the folder name, push the path past 260
  // characters.
  for (int i = 0; i < 5; ++i) deep /= std::string(50, static_cast<char>('a' + i));
  ASSERT_TRUE(platform::create_folders(deep).has_value());
  auto folder = create_update_folder(deep, "Velmor AI-2.0.0-updater-", default_folder_naming());
  ASSERT_TRUE(folder) << folder.error().text;
  EXPECT_GT(folder->native().size(), 260U);
  // The returned path keeps the form the caller passed, so parent_path compares equal to deep.
  EXPECT_EQ(folder->parent_path(), deep) << "the ordinary form";
  const auto installer = *folder / "Velmor AI-2.0.0-installer.exe";
  const std::vector<std::uint8_t> bytes{'M', 'Z'};
  // The long path must also work for creating and then reading a file inside the folder.
  EXPECT_EQ(platform::create_new_file(installer, bytes, platform::NewFileKind::Temporary).value(),
            platform::CreateOutcome::Created);
  EXPECT_EQ(platform::read_regular_file(installer, 16).value(), "MZ");
}

TEST(UpdateFolder, ExistingFileNameCountsAsTaken) {
  TempFolder base;
  int seen = 0;
  FolderNaming naming = default_folder_naming();
  auto real = naming.make_directory;
  naming.thread_seed = [] { return 1u; };
  naming.make_directory = [&](const std::filesystem::path& p) -> Result<bool> {
    // A plain file blocks the first candidate; seen == 2 shows it counted as taken and led to a
    // second attempt rather than an error.
    if (seen++ == 0) write_file(p, "a file in the way");
    return real(p);
  };
  auto folder = create_update_folder(base.path(), "x-", naming);
  ASSERT_TRUE(folder) << folder.error().text;
  EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace velmor::updater
