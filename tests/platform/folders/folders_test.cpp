/*
 * Tests known_folder and temp_dir on POSIX, which derive folders from HOME, the XDG variables, the
 * user-dirs.dirs file and the password entry. The KnownFolders fixture points HOME at a new folder
 * under a temporary root and clears the other variables through an EnvironmentOverride. Each test
 * therefore starts from the same state, and the real environment is restored afterwards.
 * Parameterized suites run one case per user-dirs.dirs text and per base folder. The remaining
 * tests check precedence, the fallback when a named folder is missing or not a folder, and that
 * every call reads the files and variables anew.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/folders.hpp"
#include "tests/support/environment.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using velmor::platform::known_folder;
using velmor::platform::KnownFolder;

// Sets the variables a test names and puts every one of them back afterwards.
class KnownFolders : public ::testing::Test {
 protected:
  // HOME must exist and the XDG and TMPDIR variables must be unset, so that every expected value
  // follows from root_ alone.
  void SetUp() override {
    fs::create_directories(root_ / "home");
    set("HOME", (root_ / "home").string());
    unset("XDG_CONFIG_HOME");
    unset("XDG_DATA_HOME");
    unset("TMPDIR");
  }
  void set(const std::string& name, const std::string& value) { environment_.set(name, value); }
  void unset(const std::string& name) { environment_.unset(name); }
  fs::path home() const { return root_ / "home"; }
  // Creates the config folder first; the temporary stream is flushed and closed at the end of the
  // statement, before known_folder reads the file.
  void write_user_dirs(const fs::path& config, const std::string& text) {
    fs::create_directories(config);
    std::ofstream(config / "user-dirs.dirs") << text;
  }

  velmor::test_support::TempFolder temp_;
  // Members are built in declaration order, so temp_ has made its folder before root_ copies its
  // path.
  const fs::path root_ = temp_.path();
  // Declared last, so it is destroyed first and restores the variables before the temporary folder
  // is removed.
  velmor::test_support::EnvironmentOverride environment_;
};

struct UserDirsCase {
  const char* label;
  const char* file;  // nullptr: no file at all; "@ROOT@" stands for a folder outside HOME
  // The folder the file names, relative to HOME unless it starts with "@ROOT@";
  // absent when it names none, and the XDG default below HOME is used.
  std::optional<std::string> names;
};

// Replaces every @ROOT@ marker, whose length is the 6 below, with the root path; for example,
// "@ROOT@/srv/dl" with root /tmp/r becomes /tmp/r/srv/dl.
std::string replace_root(std::string text, const fs::path& root) {
  for (std::size_t at; (at = text.find("@ROOT@")) != std::string::npos;) text.replace(at, 6, root.string());
  return text;
}

// Adds the parameter to the fixture, so each UserDirsCase runs on a fresh HOME.
class DownloadsFolder : public KnownFolders, public ::testing::WithParamInterface<UserDirsCase> {};

// The folder the file names counts while it exists; when it names none, or
// names HOME itself, the Downloads folder is the XDG default.
TEST_P(DownloadsFolder, FollowsUserDirsFile) {
  const auto& c = GetParam();
  // No file is written for the no_file case; $HOME stays as text for the code under test to
  // expand, while @ROOT@ is filled in here.
  if (c.file) write_user_dirs(home() / ".config", replace_root(c.file, root_));
  fs::path expected = home() / "Downloads";
  if (c.names) {
    const std::string named = replace_root(*c.names, root_);
    // An absolute result is used as it stands, otherwise it is taken below HOME; the folder is
    // created because only an existing named folder counts.
    expected = named.starts_with("/") ? fs::path(named) : home() / named;
    fs::create_directories(expected);
  }
  EXPECT_EQ(known_folder(KnownFolder::Downloads), std::optional<fs::path>(expected));
}

// Only a quoted value that starts with $HOME/ or is an absolute path counts. The last valid line
// wins, and backslash escapes are undone. Any value that ends up naming HOME itself falls back to
// HOME/Downloads.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadsFolder,
    ::testing::Values(
        UserDirsCase{"home_relative", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "Downloads"},
        UserDirsCase{"home_relative_other_name", "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n", "dl"},
        UserDirsCase{"absolute", "XDG_DOWNLOAD_DIR=\"@ROOT@/srv/dl\"\n", "@ROOT@/srv/dl"},
        UserDirsCase{"home_itself", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", std::nullopt},
        UserDirsCase{"home_slash", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", std::nullopt},
        UserDirsCase{"home_absolute", "XDG_DOWNLOAD_DIR=\"@ROOT@/home/\"\n", std::nullopt},
        UserDirsCase{"home_through_dot", "XDG_DOWNLOAD_DIR=\"$HOME/.\"\n", std::nullopt},
        UserDirsCase{"among_others_and_comments",
                     "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                     "  XDG_DOWNLOAD_DIR = \"$HOME/Téléchargements\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n",
                     "Téléchargements"},
        UserDirsCase{"last_line_wins", "XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=\"$HOME/two\"\n", "two"},
        UserDirsCase{"invalid_later_line_keeps_earlier", "XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=relative\n",
                     "one"},
        UserDirsCase{"escaped_characters", "XDG_DOWNLOAD_DIR=\"$HOME/My \\\"dl\\\" \\$x\"\n", "My \"dl\" $x"},
        UserDirsCase{"no_final_newline", "XDG_DOWNLOAD_DIR=\"$HOME/dl\"", "dl"},
        UserDirsCase{"relative_value_ignored", "XDG_DOWNLOAD_DIR=\"Downloads\"\n", std::nullopt},
        UserDirsCase{"unquoted_value_ignored", "XDG_DOWNLOAD_DIR=$HOME/Downloads\n", std::nullopt},
        UserDirsCase{"unterminated_quote_ignored", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\n", std::nullopt},
        UserDirsCase{"home_prefix_of_a_longer_word", "XDG_DOWNLOAD_DIR=\"$HOMEX/dl\"\n", std::nullopt},
        UserDirsCase{"similar_key_ignored", "XDG_DOWNLOAD_DIRS=\"$HOME/dl\"\nMY_XDG_DOWNLOAD_DIR=\"$HOME/x\"\n",
                     std::nullopt},
        UserDirsCase{"no_entry", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", std::nullopt},
        UserDirsCase{"no_file", nullptr, std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// A named folder that is missing, or no folder, gives way to the default
// (which the download-folder choice then tests like any other).
TEST_F(KnownFolders, AMissingNamedFolderGivesTheDefault) {
  // The named folder does not exist, so the default is returned, and the default itself is not
  // checked for existence.
  write_user_dirs(home() / ".config", "XDG_DOWNLOAD_DIR=\"$HOME/gone\"\n");
  EXPECT_EQ(known_folder(KnownFolder::Downloads), home() / "Downloads");
  // A regular file at the named path is not a folder either.
  std::ofstream(home() / "gone") << "a file, not a folder";
  EXPECT_EQ(known_folder(KnownFolder::Downloads), home() / "Downloads");
  fs::remove(home() / "gone");
  fs::create_directory(root_ / "elsewhere");
  // A link to an existing folder counts, and the path is returned as the file names it, with the
  // link left unresolved.
  fs::create_directory_symlink(root_ / "elsewhere", home() / "gone");
  EXPECT_EQ(known_folder(KnownFolder::Downloads), home() / "gone");
  // A link to HOME is HOME itself.
  fs::remove(home() / "gone");
  // The link resolves to HOME, so it is treated as HOME and the default is used.
  fs::create_directory_symlink(home(), home() / "gone");
  EXPECT_EQ(known_folder(KnownFolder::Downloads), home() / "Downloads");
}

TEST_F(KnownFolders, DownloadsFileIsReadFromTheConfigHome) {
  fs::create_directory(home() / "from-config-home");
  fs::create_directory(home() / "from-default");
  write_user_dirs(root_ / "config", "XDG_DOWNLOAD_DIR=\"$HOME/from-config-home\"\n");
  write_user_dirs(home() / ".config", "XDG_DOWNLOAD_DIR=\"$HOME/from-default\"\n");
  set("XDG_CONFIG_HOME", (root_ / "config").string());
  // An absolute XDG_CONFIG_HOME is where user-dirs.dirs is looked for, ahead of HOME/.config.
  EXPECT_EQ(known_folder(KnownFolder::Downloads), home() / "from-config-home");
  set("XDG_CONFIG_HOME", "relative/config");
  // A relative XDG_CONFIG_HOME is ignored, and HOME/.config is read instead.
  EXPECT_EQ(known_folder(KnownFolder::Downloads), home() / "from-default");
}

TEST_F(KnownFolders, ChangesAreSeenWithoutRestart) {
  fs::create_directory(home() / "first");
  fs::create_directory(home() / "second");
  write_user_dirs(home() / ".config", "XDG_DOWNLOAD_DIR=\"$HOME/first\"\n");
  EXPECT_EQ(known_folder(KnownFolder::Downloads), home() / "first");
  // Rewriting the file changes the answer on the next call, so nothing is cached between calls.
  write_user_dirs(home() / ".config", "XDG_DOWNLOAD_DIR=\"$HOME/second\"\n");
  EXPECT_EQ(known_folder(KnownFolder::Downloads), home() / "second");
  set("HOME", (root_ / "other").string());
  // The new HOME does not exist yet is returned as it stands, and Downloads falls back below it
  // because no user-dirs.dirs file is found there.
  EXPECT_EQ(known_folder(KnownFolder::Profile), root_ / "other");
  EXPECT_EQ(known_folder(KnownFolder::Downloads), root_ / "other" / "Downloads");
}

struct BaseCase {
  const char* label;
  KnownFolder which;
  const char* variable;
  const char* default_below_home;
};

class BaseFolder : public KnownFolders, public ::testing::WithParamInterface<BaseCase> {};

TEST_P(BaseFolder, VariableWhenAbsoluteElseDefaultBelowHome) {
  const auto& c = GetParam();
  // Unset, empty and relative values all give the default below HOME.
  unset(c.variable);
  EXPECT_EQ(known_folder(c.which), home() / c.default_below_home) << "unset";
  set(c.variable, "");
  EXPECT_EQ(known_folder(c.which), home() / c.default_below_home) << "empty";
  set(c.variable, "not/absolute");
  EXPECT_EQ(known_folder(c.which), home() / c.default_below_home) << "relative";
  set(c.variable, (root_ / "elsewhere").string());
  // Only an absolute value is taken, and it need not exist, since root_/elsewhere is never
  // created.
  EXPECT_EQ(known_folder(c.which), root_ / "elsewhere") << "absolute";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BaseFolder,
    ::testing::Values(BaseCase{"roaming", KnownFolder::RoamingAppData, "XDG_CONFIG_HOME", ".config"},
                      BaseCase{"local", KnownFolder::LocalAppData, "XDG_DATA_HOME", ".local/share"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST_F(KnownFolders, ProfileIsHomeElseThePasswordEntry) {
  EXPECT_EQ(known_folder(KnownFolder::Profile), home());
  unset("HOME");
  // The password entry for the real user id is what the code falls back to; the test stops if the
  // system has no entry.
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(known_folder(KnownFolder::Profile), fs::path(entry->pw_dir));
  // Without HOME the other folders hang below the password entry's folder.
  EXPECT_EQ(known_folder(KnownFolder::RoamingAppData), fs::path(entry->pw_dir) / ".config");
}

TEST_F(KnownFolders, TempDirIsTmpdirWhenAbsolute) {
  // With TMPDIR unset the answer is /tmp; only an absolute TMPDIR replaces it, whether or not that
  // folder exists.
  EXPECT_EQ(velmor::platform::temp_dir(), fs::path("/tmp"));
  set("TMPDIR", (root_ / "tmp").string());
  EXPECT_EQ(velmor::platform::temp_dir(), root_ / "tmp");
  set("TMPDIR", "relative");
  EXPECT_EQ(velmor::platform::temp_dir(), fs::path("/tmp"));
  set("TMPDIR", "");
  // An empty TMPDIR counts as unset.
  EXPECT_EQ(velmor::platform::temp_dir(), fs::path("/tmp"));
}

}  // namespace
