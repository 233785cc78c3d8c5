// Download names as they reach the disk, on Linux and on Windows alike: the
// listing of the folder shows a name that crossed into the file system in the
// wrong encoding, or a path prefix that was taken for a component.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "lib/base64/base64.hpp"
#include "src/downloads/save_download.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/windows.hpp"

namespace velmor::downloads {
namespace {

namespace fs = std::filesystem;
using test_support::names_in;
using test_support::read_file;
using test_support::TempFolder;
using test_support::utf8_path;
using test_support::utf8_text;

std::string b64(std::string_view text) {
  return base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

struct Fixture {
  TempFolder dir;
  SaveDownloadServices services() {
    return {.folders = {.downloads = [this] { return std::optional<fs::path>(dir.path()); },
                        .profile = [] { return std::optional<fs::path>(); },
                        .temp = [] { return fs::path(); }},
            .reveal = [](const fs::path&) {}};
  }
};

struct SavedNameCase {
  std::string name;
  std::string file;
};

std::ostream& operator<<(std::ostream& os, const SavedNameCase& c) { return os << c.name; }

class SavedName : public testing::TestWithParam<SavedNameCase> {};

TEST_P(SavedName, IsTheFileOnTheDisk) {
  Fixture f;
  const auto result = save_download(GetParam().name, b64("x"), f.services());
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(names_in(f.dir.path()), std::vector<std::string>{GetParam().file});
  EXPECT_EQ(*result, utf8_text(f.dir.path() / utf8_path(GetParam().file)));
  EXPECT_EQ(read_file(f.dir.path() / utf8_path(GetParam().file)), "x");
}

INSTANTIATE_TEST_SUITE_P(
    Table, SavedName,
    testing::Values(SavedNameCase{"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
                    SavedNameCase{"\xE6\x97\xA5\xE6\x9C\xAC.pdf", "\xE6\x97\xA5\xE6\x9C\xAC.pdf"},
                    SavedNameCase{"\xF0\x9F\x98\x80.txt", "\xF0\x9F\x98\x80.txt"},
                    SavedNameCase{"C:\\dir\\report.pdf", "report.pdf"}, SavedNameCase{"C:report.pdf", "report.pdf"},
                    SavedNameCase{"\\\\server\\share\\report.pdf", "report.pdf"},
                    SavedNameCase{"\\\\?\\C:\\a/../report.pdf", "report.pdf"},
                    SavedNameCase{"\\\\?\\UNC\\server\\share\\r\xC3\xA9sum\xC3\xA9.pdf", "r\xC3\xA9sum\xC3\xA9.pdf"},
                    SavedNameCase{"sub/NUL", "_NUL"}, SavedNameCase{"con.txt", "_con.txt"},
                    SavedNameCase{"report.pdf:Zone.Identifier", "report.pdf_Zone.Identifier"},
                    SavedNameCase{".bash_profile", "bash_profile"}, SavedNameCase{"dir/..gitconfig", "gitconfig"},
                    SavedNameCase{"...", "velmor-download"}, SavedNameCase{".con", "_con"},
                    SavedNameCase{"invoice\xE2\x80\xAE"
                                  "fdp.exe",
                                  "invoice_fdp.exe"},
                    SavedNameCase{"two\nlines\r.txt", "two_lines_.txt"},
                    // What Windows refuses in a name, on both systems.
                    SavedNameCase{"a?b.txt", "a_b.txt"}, SavedNameCase{"star*.pdf", "star_.pdf"},
                    SavedNameCase{"*", "_"}, SavedNameCase{"what?", "what_"},
                    SavedNameCase{"pipe|name.txt", "pipe_name.txt"}, SavedNameCase{"<a>\"b\".txt", "_a__b_.txt"},
                    // Invisible characters; a hidden file behind a zero-width space or a blank.
                    SavedNameCase{"\xE2\x80\x8B.gitconfig", "_.gitconfig"}, SavedNameCase{" .gitconfig", "gitconfig"},
                    SavedNameCase{"\xEF\xBB\xBFsoft\xC2\xADhyphen\xC2\x9B.txt", "_soft_hyphen_.txt"},
                    SavedNameCase{"line\xE2\x80\xA8sep\xEF\xBF\xBE.txt", "line_sep_.txt"},
                    // Windows would drop the trailing dots and blanks by itself.
                    SavedNameCase{"  report.pdf. . ", "report.pdf"}, SavedNameCase{"nul. ", "_nul"}));

// A name longer than the file system takes is cut at a character boundary,
// keeping its extension and its number. Linux counts bytes of UTF-8, Windows
// UTF-16 units: the same name may fit one and not the other.
TEST(SaveDownload, ALongNameIsShortenedAndNumbered) {
  const auto repeated = [](std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out.append(text);
    return out;
  };
  const std::string cjk = "\xE6\x97\xA5";
  const std::string emoji = "\xF0\x9F\x98\x80";
#ifdef _WIN32
  const bool units = true;
#else
  const bool units = false;
#endif
  const struct {
    std::string name;
    std::string first;
    std::string second;
  } cases[] = {
      {std::string(300, 'n') + ".pdf", std::string(251, 'n') + ".pdf", std::string(247, 'n') + " (2).pdf"},
      {std::string(255, 'n'), std::string(255, 'n'), std::string(251, 'n') + " (2)"},
      {std::string(251, 'n') + ".pdf", std::string(251, 'n') + ".pdf", std::string(247, 'n') + " (2).pdf"},
      {repeated(cjk, 84) + ".txt", units ? repeated(cjk, 84) + ".txt" : repeated(cjk, 83) + ".txt",
       units ? repeated(cjk, 84) + " (2).txt" : repeated(cjk, 82) + " (2).txt"},
      {repeated(cjk, 300) + ".txt", units ? repeated(cjk, 251) + ".txt" : repeated(cjk, 83) + ".txt",
       units ? repeated(cjk, 247) + " (2).txt" : repeated(cjk, 82) + " (2).txt"},
      {repeated(emoji, 130), units ? repeated(emoji, 127) : repeated(emoji, 63),
       units ? repeated(emoji, 125) + " (2)" : repeated(emoji, 62) + " (2)"},
  };
  for (const auto& c : cases) {
    // Wine keeps names on the host's file system, whose limit is 255 bytes
    // of UTF-8 whatever the volume reports: it refuses, or quietly cuts,
    // names that Windows holds. Only the ASCII ones count there.
    if (test_support::running_under_wine() && c.first.size() > 255) continue;
    Fixture f;
    const auto first = save_download(c.name, b64("one"), f.services());
    const auto second = save_download(c.name, b64("two"), f.services());
    ASSERT_TRUE(first.has_value()) << c.first << ": " << first.error().text;
    ASSERT_TRUE(second.has_value()) << c.second << ": " << second.error().text;
    EXPECT_EQ(*first, utf8_text(f.dir.path() / utf8_path(c.first)));
    EXPECT_EQ(*second, utf8_text(f.dir.path() / utf8_path(c.second)));
    EXPECT_EQ(read_file(f.dir.path() / utf8_path(c.first)), "one");
    EXPECT_EQ(read_file(f.dir.path() / utf8_path(c.second)), "two");
  }
}

TEST(SaveDownload, ANameTakenInAnotherCase) {
  Fixture f;
  f.dir.write("REPORT.PDF", "old");
  const auto result = save_download("report.pdf", b64("new"), f.services());
  ASSERT_TRUE(result.has_value()) << result.error().text;
#ifdef _WIN32
  // One name on a case-insensitive volume: the existing file takes it.
  EXPECT_EQ(names_in(f.dir.path()), (std::vector<std::string>{"REPORT.PDF", "report (2).pdf"}));
#else
  EXPECT_EQ(names_in(f.dir.path()), (std::vector<std::string>{"REPORT.PDF", "report.pdf"}));
#endif
  EXPECT_EQ(read_file(f.dir.path() / "REPORT.PDF"), "old");
}

#ifdef _WIN32
// A Downloads folder named in the verbatim form (\\?\), also one deeper than
// MAX_PATH, which only that form reaches: the file lands there and the answer
// keeps the form. (UNC shares are not tried: wine has none.)
TEST(SaveDownload, AVerbatimFolderIsWrittenAsNamed) {
  Fixture f;
  fs::path deep = f.dir.path();
  for (int i = 0; i < 6; ++i) deep /= std::wstring(50, static_cast<wchar_t>(L'a' + i));
  const std::wstring verbatim_deep = L"\\\\?\\" + deep.native();
  ASSERT_TRUE(fs::create_directories(verbatim_deep));
  ASSERT_GT(deep.native().size(), static_cast<std::size_t>(MAX_PATH));
  for (const fs::path& folder : {fs::path(L"\\\\?\\" + f.dir.path().native()), fs::path(verbatim_deep)}) {
    SaveDownloadServices services = f.services();
    services.folders.downloads = [folder] { return std::optional<fs::path>(folder); };
    const auto result = save_download("caf\xC3\xA9.txt", b64("x"), services);
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(*result, utf8_text(folder / utf8_path("caf\xC3\xA9.txt")));
    EXPECT_EQ(read_file(folder / utf8_path("caf\xC3\xA9.txt")), "x");
  }
  EXPECT_EQ(names_in(f.dir.path()),
            (std::vector<std::string>{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "caf\xC3\xA9.txt"}));
}
#endif

}  // namespace
}  // namespace velmor::downloads
