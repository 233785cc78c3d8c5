/*
 * Exercises save_download from base64 decoding through the file on disk and the reveal, and
 * path_text's conversion of paths to UTF-8 text. Most cases build their folder sources and reveal
 * through Fixture, whose Downloads lookup points at a fresh temporary folder and counts its calls,
 * so a test can tell whether a folder was ever asked for. The cases check the chosen name, the
 * numbering of taken names, the exact error texts, and that nothing is written or revealed on
 * failure. On systems other than Windows, the SystemFolders cases drive system_folder_sources
 * through HOME, the user-dirs file and TMPDIR instead of a fixed folder.
 */
#include "src/downloads/save_download.hpp"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <utility>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/base64/base64.hpp"
#include "platform/file_content.hpp"
#include "platform/os_error.hpp"
#include "src/downloads/download_path.hpp"
#include "tests/support/environment.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/windows.hpp"

namespace velmor::downloads {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempFolder;

// Encodes the text's raw bytes as base64, the form in which save_download takes its data.
std::string b64(std::string_view text) {
  return base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A Downloads folder that counts its lookups, and a recorded reveal.
struct Fixture {
  TempFolder dir;
  // Initialised from dir, which is declared first. A test may point it elsewhere, since the lookup
  // lambda reads the field on every call.
  fs::path downloads = dir.path();
  // Bumped on every Downloads lookup. A zero after a failed save shows the failure came before any
  // folder was chosen.
  std::atomic<int> lookups{0};
  std::vector<fs::path> revealed;

  // The lambdas capture this, so the Fixture must outlive the returned services.
  SaveDownloadServices services() {
    return {.folders = {.downloads =
                            [this] {
                              ++lookups;
                              return std::optional<fs::path>(downloads);
                            },
                        .profile = [] { return std::optional<fs::path>(); },
                        .temp = [] { return fs::path(); }},
            .reveal = [this](const fs::path& p) { revealed.push_back(p); }};
  }
};

TEST(SaveDownload, WritesDecodedBytesRevealsAndAnswersThePath) {
  Fixture f;
  std::string content;
  // 0x8001 is 32769 bytes, cycling through every byte value from 0 to 255, zero bytes included,
  // which must all come back unchanged.
  for (int i = 0; i < 0x8001; ++i) content.push_back(static_cast<char>(i % 256));
  // The folder part of the name is dropped: the file lands directly in Downloads as report.pdf.
  const auto result = save_download("sub/report.pdf", b64(content), f.services());
  ASSERT_TRUE(result.has_value()) << result.error().text;
  const fs::path expected = f.dir.path() / "report.pdf";
  EXPECT_EQ(*result, expected.string());
  EXPECT_EQ(read_file(expected), content);
  EXPECT_EQ(f.revealed, std::vector<fs::path>{expected});
}

TEST(SaveDownload, EmptyDataWritesAnEmptyFile) {
  Fixture f;
  // An empty name falls back to velmor-download, and empty data still creates a zero-length file
  // and reveals it.
  const auto result = save_download("", "", f.services());
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(*result, (f.dir.path() / "velmor-download").string());
  EXPECT_EQ(fs::file_size(*result), 0U);
  EXPECT_EQ(f.revealed.size(), 1U);
}

TEST(SaveDownload, SameNameTwiceGivesANumberedSecondFile) {
  Fixture f;
  EXPECT_EQ(save_download("report.pdf", b64("one"), f.services()).value(), (f.dir.path() / "report.pdf").string());
  EXPECT_EQ(save_download("report.pdf", b64("two"), f.services()).value(), (f.dir.path() / "report (2).pdf").string());
  // '..' is no usable name either and also gets velmor-download. The following empty name then
  // finds that taken and gets ' (2)', with no extension to keep.
  EXPECT_EQ(save_download("..", b64("x"), f.services()).value(), (f.dir.path() / "velmor-download").string());
  EXPECT_EQ(save_download("", b64("y"), f.services()).value(), (f.dir.path() / "velmor-download (2)").string());
  // The first file keeps its content: the second save numbered rather than overwrote.
  EXPECT_EQ(read_file(f.dir.path() / "report.pdf"), "one");
  EXPECT_EQ(read_file(f.dir.path() / "report (2).pdf"), "two");
}

// The last name holds an embedded NUL, which alone is refused in the next test. Here the decode
// error wins, so the data is checked before the name and before any folder lookup, as lookups
// staying at zero shows.
TEST(SaveDownload, BadDataTouchesNothingWhateverTheName) {
  for (const std::string& name :
       {std::string("report.pdf"), std::string(), std::string(".."), std::string("a\0b", 3)}) {
    Fixture f;
    const auto result = save_download(name, "QR==", f.services());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, "Invalid last symbol 82, offset 1.");
    EXPECT_EQ(f.lookups, 0);
    EXPECT_TRUE(fs::is_empty(f.dir.path()));
    EXPECT_TRUE(f.revealed.empty());
  }
}

// Valid data but a NUL inside the name: refused with this text on every system, before anything is
// written or revealed.
TEST(SaveDownload, RefusesANulInTheName) {
  Fixture f;
  const auto result = save_download(std::string_view("dir/re\0port.pdf", 15), b64("x"), f.services());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "strings passed to WinAPI cannot contain NULs");
  EXPECT_TRUE(fs::is_empty(f.dir.path()));
  EXPECT_TRUE(f.revealed.empty());
}

#ifdef _WIN32
constexpr int missing_folder_error = 3;  // ERROR_PATH_NOT_FOUND
#else
constexpr int missing_folder_error = 2;  // ENOENT
#endif

TEST(SaveDownload, WriteFailureReportsTheSystemTextAndRevealsNothing) {
  Fixture f;
  // Only the temporary folder is taken without a check that it exists.
  f.downloads = f.dir.path() / "missing";
  // Called after downloads was changed. Its lambda reads the field at each lookup anyway.
  auto services = f.services();
  services.folders.temp = [&] { return f.dir.path() / "missing-too"; };
  const auto result = save_download("a.txt", b64("x"), services);
  ASSERT_FALSE(result.has_value());
  // The expected text is the platform's own wording for its missing-path code, so the same check
  // holds on both systems.
  EXPECT_EQ(result.error().text, platform::os_error_text(missing_folder_error));
  EXPECT_TRUE(f.revealed.empty());
}

// A whole path past MAX_PATH (260): a long name in a Downloads folder. The
// answer and the reveal carry the ordinary path, without the \\?\ prefix.
TEST(SaveDownload, APathPastMaxPathIsSavedAndNumbered) {
  // 240 'n' plus '.pdf' is 244 characters. With the temporary folder in front, the whole path
  // passes 260, which the assertion checks before anything else runs.
  Fixture f;
  const std::string name = std::string(240, 'n') + ".pdf";
  const fs::path expected = f.dir.path() / test_support::utf8_path(name);
  ASSERT_GT(expected.native().size(), 260U);
  const auto first = save_download(name, b64("one"), f.services());
  ASSERT_TRUE(first.has_value()) << first.error().text;
  // The answer is the path as UTF-8 text.
  EXPECT_EQ(*first, test_support::utf8_text(expected));
  EXPECT_EQ(platform::read_regular_file(expected, 16).value(), "one");
  const auto second = save_download(name, b64("two"), f.services());
  ASSERT_TRUE(second.has_value()) << second.error().text;
  const fs::path numbered = f.dir.path() / test_support::utf8_path(std::string(240, 'n') + " (2).pdf");
  EXPECT_EQ(*second, test_support::utf8_text(numbered));
  EXPECT_EQ(platform::read_regular_file(numbered, 16).value(), "two");
  EXPECT_EQ(f.revealed, (std::vector<fs::path>{expected, numbered}));
  // The next free name, as the webview's own downloads ask for it.
  EXPECT_EQ(unique_download_path(name, f.services().folders).value(),
            f.dir.path() / test_support::utf8_path(std::string(240, 'n') + " (3).pdf"));
}

// A folder's permission bits: Windows' read-only attribute on a folder does
// not keep files out of it.
#ifndef _WIN32
TEST(SaveDownload, ReadOnlyFolderIsRefusedBySystem) {
  // Permission bits do not stop root, so for root the write would succeed and the case would prove
  // nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  Fixture f;
  // The owner may list and enter the folder but not create files in it.
  fs::permissions(f.dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  const auto result = save_download("a.txt", b64("x"), f.services());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "Permission denied (os error 13)");
}
#endif

// r.txt plus r (2).txt through r (999).txt fill 999 names, so the numbering runs out. The save
// must then fail with the text below and leave every existing file untouched.
TEST(SaveDownload, NeverReplacesAFileAndFailsWhenAllNamesAreTaken) {
  Fixture f;
  f.dir.write("r.txt", "mine");
  for (int n = 2; n <= 999; ++n) f.dir.write(fmt::format("r ({}).txt", n), "mine");
  const auto result = save_download("r.txt", b64("new"), f.services());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, fmt::format("no free file name for r.txt in {}: the name and its numbered variants "
                                             "up to 999 all exist",
                                             f.dir.path().string()));
  EXPECT_EQ(read_file(f.dir.path() / "r.txt"), "mine");
  EXPECT_EQ(read_file(f.dir.path() / "r (999).txt"), "mine");
  EXPECT_TRUE(f.revealed.empty());
}

TEST(SaveDownload, NeverWritesThroughALink) {
  Fixture f;
  TempFolder outside;
  // The link points at a file that does not yet exist in another folder. The save must treat the
  // name as taken and number, rather than create the target through the link.
  if (!test_support::make_symlink(outside.path() / "report.pdf", f.dir.path() / "report.pdf"))
    GTEST_SKIP() << "this system makes no symbolic links here";
  EXPECT_EQ(save_download("report.pdf", b64("x"), f.services()).value(), (f.dir.path() / "report (2).pdf").string());
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

// A hundred threads save one name at once. Each must succeed with a distinct path holding its own
// content, and the folder must end with exactly a hundred files, so no save overwrote another.
TEST(SaveDownload, ConcurrentSavesOfOneNameEachGetTheirOwnFile) {
  Fixture f;
  constexpr int calls = 100;
  // Sized up front, so each thread writes only its own slot and the vector never reallocates under
  // them.
  std::vector<Result<std::string>> results(calls);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  // Own services, so no thread touches the Fixture's counter or its revealed vector. The reveal is
  // left empty, and the saves are still expected to succeed.
  const SaveDownloadServices services{.folders = {.downloads = [&] { return std::optional<fs::path>(f.dir.path()); },
                                                  .profile = [] { return std::optional<fs::path>(); },
                                                  .temp = [] { return fs::path(); }},
                                      .reveal = {}};
  for (int i = 0; i < calls; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      results[static_cast<std::size_t>(i)] = save_download("same.bin", b64(fmt::format("content {}", i)), services);
    });
  }
  go = true;
  for (auto& t : threads) t.join();

  std::set<std::string> paths;
  for (int i = 0; i < calls; ++i) {
    const auto& r = results[static_cast<std::size_t>(i)];
    ASSERT_TRUE(r.has_value()) << r.error().text;
    paths.insert(*r);
    EXPECT_EQ(read_file(*r), fmt::format("content {}", i));
  }
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(calls));
  EXPECT_EQ(static_cast<int>(std::distance(fs::directory_iterator(f.dir.path()), fs::directory_iterator())), calls);
}

#ifndef _WIN32
// The system's own folders, as the shell asks for them: HOME, the user-dirs
// file below XDG_CONFIG_HOME and TMPDIR are set for one case and put back.
class SystemFolders : public ::testing::Test {
 protected:
  // The user-dirs file names $HOME/Downloads, and XDG_CONFIG_HOME is unset so that file is found
  // under HOME/.config. The Downloads folder itself is not created here; each case decides.
  void SetUp() override {
    fs::create_directories(home() / ".config");
    fs::create_directories(temp());
    std::ofstream(home() / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    environment_.set("HOME", home().string());
    environment_.unset("XDG_CONFIG_HOME");
    environment_.set("TMPDIR", temp().string());
  }
  fs::path home() const { return root_.path() / "home"; }
  fs::path temp() const { return root_.path() / "tmp"; }
  Result<std::string> save(std::string_view name, std::string_view text) {
    // Uses the real system folder sources, which read the environment set in SetUp, with no
    // reveal.
    return save_download(name, b64(text), {.folders = system_folder_sources(), .reveal = {}});
  }

  TempFolder root_;
  test_support::EnvironmentOverride environment_;
};

TEST_F(SystemFolders, SavesInTheDownloadsFolderWhenItExists) {
  fs::create_directory(home() / "Downloads");
  EXPECT_EQ(save("a.txt", "one").value(), (home() / "Downloads" / "a.txt").string());
  EXPECT_EQ(read_file(home() / "Downloads" / "a.txt"), "one");
}

TEST_F(SystemFolders, AnAbsentDownloadsFolderFallsBackToHome) {
  // The named Downloads folder is missing, so the file goes to HOME, and the save must not create
  // that folder.
  EXPECT_EQ(save("a.txt", "one").value(), (home() / "a.txt").string());
  EXPECT_EQ(read_file(home() / "a.txt"), "one");
  EXPECT_FALSE(fs::exists(home() / "Downloads"));
}

// Where user-dirs.dirs names no Downloads folder, the default below HOME is
// the Downloads folder, never HOME itself; HOME stays the fallback when that
// is missing too.
TEST_F(SystemFolders, WithoutANamedDownloadsFolderTheDefaultOneIsUsed) {
  const struct {
    const char* label;
    std::optional<std::string> user_dirs;  // absent: no file
    bool default_exists;
    fs::path (*expected)(const fs::path& home);
  } cases[] = {
      {"no file", std::nullopt, true, [](const fs::path& h) { return h / "Downloads"; }},
      {"no entry", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", true, [](const fs::path& h) { return h / "Downloads"; }},
      {"home itself", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", true, [](const fs::path& h) { return h / "Downloads"; }},
      {"missing folder", "XDG_DOWNLOAD_DIR=\"$HOME/gone\"\n", true, [](const fs::path& h) { return h / "Downloads"; }},
      {"home itself, no default", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", false, [](const fs::path& h) { return h; }},
      {"no file, no default", std::nullopt, false, [](const fs::path& h) { return h; }},
  };
  // Each case starts from the same state: the user-dirs file and the default Downloads folder are
  // removed, then re-created only as the case asks.
  for (const auto& c : cases) {
    fs::remove(home() / ".config" / "user-dirs.dirs");
    if (c.user_dirs) std::ofstream(home() / ".config" / "user-dirs.dirs") << *c.user_dirs;
    fs::remove_all(home() / "Downloads");
    if (c.default_exists) fs::create_directory(home() / "Downloads");
    const fs::path expected = c.expected(home()) / "saved.txt";
    EXPECT_EQ(save("saved.txt", "x").value(), expected.string()) << c.label;
    EXPECT_EQ(read_file(expected), "x") << c.label;
    // Removed so the next case can save the same name without numbering.
    fs::remove(expected);
    // A named but missing folder is never created by the lookup.
    EXPECT_FALSE(fs::exists(home() / "gone")) << c.label;
  }
}

TEST_F(SystemFolders, AnAbsentHomeFallsBackToTheTemporaryFolder) {
  // HOME names a folder that does not exist, so the save falls back to TMPDIR and must not create
  // HOME.
  environment_.set("HOME", (root_.path() / "gone").string());
  EXPECT_EQ(save("a.txt", "one").value(), (temp() / "a.txt").string());
  EXPECT_EQ(read_file(temp() / "a.txt"), "one");
  EXPECT_FALSE(fs::exists(root_.path() / "gone"));
}

TEST_F(SystemFolders, AnAbsentTemporaryFolderIsTakenUncheckedAndTheWriteFails) {
  environment_.set("HOME", (root_.path() / "gone").string());
  environment_.set("TMPDIR", (root_.path() / "no-tmp").string());
  const auto result = save("a.txt", "one");
  ASSERT_FALSE(result.has_value());
  // Error 2 in the platform's wording. The missing temporary folder is not created either.
  EXPECT_EQ(result.error().text, "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(root_.path() / "no-tmp"));
}

#endif

#ifdef _WIN32
// Windows names are UTF-16: an unpaired surrogate is what UTF-8 cannot carry.
TEST(PathText, ReplacesUnpairedSurrogates) {
  // Each lone high or low surrogate becomes one replacement character, even when a low one
  // precedes a high one. A proper pair and accented letters pass through unchanged.
  EXPECT_EQ(path_text(fs::path(L"C:\\Users\\u\\r\u00E9sum\u00E9.pdf")), "C:\\Users\\u\\r\xC3\xA9sum\xC3\xA9.pdf");
  EXPECT_EQ(path_text(fs::path(std::wstring(L"C:\\d\\") + wchar_t(0xD800) + L".txt")), "C:\\d\\\xEF\xBF\xBD.txt");
  EXPECT_EQ(path_text(fs::path(std::wstring(L"C:\\d\\") + wchar_t(0xDE00) + wchar_t(0xD83D))),
            "C:\\d\\\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(path_text(fs::path(L"C:\\d\\\U0001F600")), "C:\\d\\\xF0\x9F\x98\x80");
}
#else
TEST(PathText, ReplacesBytesThatAreNotUtf8) {
  EXPECT_EQ(path_text("/home/u/r\xC3\xA9sum\xC3\xA9.pdf"), "/home/u/r\xC3\xA9sum\xC3\xA9.pdf");
  // Each stray byte gets its own replacement: two here, three for an encoded surrogate below. A
  // sequence cut short before 'b' gets a single one, and 'b' survives.
  EXPECT_EQ(path_text("/d/\xFF\xC3.txt"), "/d/\xEF\xBF\xBD\xEF\xBF\xBD.txt");
  EXPECT_EQ(path_text("/d/\xED\xA0\x80"), "/d/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(path_text("/d/\xF0\x9F\x98\x80"), "/d/\xF0\x9F\x98\x80");
  EXPECT_EQ(path_text("/d/a\xE2\x82"
                      "b"),
            "/d/a\xEF\xBF\xBD"
            "b");
}
#endif

}  // namespace
}  // namespace velmor::downloads
