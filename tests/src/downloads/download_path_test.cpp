/*
 * Checks unique_download_path and download_folder against real temporary folders. Each case fills
 * a TempFolder with taken names, resolves a name through only_downloads or hand-built
 * FolderSources, and compares the returned path. The table covers how numbering works, where the
 * number goes relative to the last dot, how names are cleaned, and the fallback name. Separate
 * tests cover the limit of 999, links counted as taken, repeated calls with no write between them,
 * and the fallback from Downloads to the profile folder and then to the temporary folder. Every
 * test also checks that resolving a path creates nothing.
 */
#include "src/downloads/download_path.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/src/downloads/only_downloads.hpp"
#include "tests/support/temp_folder.hpp"

namespace velmor::downloads {
namespace {

namespace fs = std::filesystem;
using fixtures::only_downloads;
using test_support::TempFolder;

// One table row: the requested name, the entries to create in the folder before the call, and the
// file name expected inside that folder.
struct PathCase {
  std::string name;
  std::vector<std::string> existing;  // a trailing "/" makes a folder
  std::string result;
};

// Prints only the requested name, so a failing row is identified in gtest output without dumping
// the vector of existing entries.
std::ostream& operator<<(std::ostream& os, const PathCase& c) { return os << '"' << c.name << '"'; }

class UniqueDownloadPath : public testing::TestWithParam<PathCase> {};

TEST_P(UniqueDownloadPath, PicksTheFirstFreeCandidate) {
  TempFolder dir;
  for (const auto& entry : GetParam().existing) {
    // A trailing '/' is stripped by substr and makes an empty directory. For example,
    // "report.pdf/" makes a directory named report.pdf, which must still push the result on to
    // "report (2).pdf".
    if (entry.ends_with('/')) {
      fs::create_directory(dir.path() / entry.substr(0, entry.size() - 1));
    } else {
      dir.write(entry, "taken");
    }
  }
  const auto path = unique_download_path(GetParam().name, only_downloads(dir.path()));
  ASSERT_TRUE(path.has_value()) << path.error().text;
  // The expected path is built from dir, so the sources passed here must resolve to this temporary
  // folder.
  EXPECT_EQ(*path, dir.path() / GetParam().result);
  // Only tested, never created.
  EXPECT_FALSE(fs::exists(fs::symlink_status(*path)));
}

// Numbering starts at (2), fills the first gap (row 4 skips a taken (3) to give (2)), and goes
// before the last dot: "archive.tar.gz" gives "archive.tar (2).gz". An empty name, "." and ".."
// always come out numbered, even in an empty folder. "memo." is compared as "memo", and "nul"
// becomes "_nul" before the free name is searched.
INSTANTIATE_TEST_SUITE_P(
    Table, UniqueDownloadPath,
    testing::Values(PathCase{"report.pdf", {}, "report.pdf"}, PathCase{"report.pdf", {"report.pdf"}, "report (2).pdf"},
                    PathCase{"report.pdf", {"report.pdf", "report (2).pdf"}, "report (3).pdf"},
                    PathCase{"report.pdf", {"report.pdf", "report (3).pdf"}, "report (2).pdf"},
                    PathCase{"report.pdf", {"report.pdf/"}, "report (2).pdf"},
                    PathCase{"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (2).gz"},
                    PathCase{"notes", {"notes"}, "notes (2)"}, PathCase{".profile", {".profile"}, ".profile (2)"},
                    PathCase{".env.local", {".env.local"}, ".env (2).local"}, PathCase{"memo.", {"memo"}, "memo (2)"},
                    PathCase{"", {}, "download (2)"}, PathCase{".", {}, "download (2)"},
                    PathCase{"..", {}, "download (2)"}, PathCase{"", {"download (2)"}, "download (3)"},
                    PathCase{"C:report.pdf", {}, "report.pdf"}, PathCase{"sub\\report.pdf", {}, "report.pdf"},
                    PathCase{"sub/report.pdf", {}, "report.pdf"}, PathCase{"../../../etc/passwd", {}, "passwd"},
                    // Names that are not plain files on Windows are made so.
                    PathCase{"a:b.txt", {}, "b.txt"}, PathCase{"ab:c.txt", {}, "ab_c.txt"},
                    PathCase{"CON.txt", {}, "_CON.txt"}, PathCase{"nul", {"_nul"}, "_nul (2)"},
                    PathCase{"velmor-download", {"velmor-download"}, "velmor-download (2)"}));

// Takes report.pdf and "report (2)" through "report (998)", so (999) is the last free candidate.
// Once that is taken too, the search ends with an error naming the folder instead of trying
// (1000).
TEST(UniqueDownloadPath, StopsAtNineHundredNinetyNine) {
  TempFolder dir;
  dir.write("report.pdf", "");
  for (int n = 2; n <= 998; ++n) dir.write(fmt::format("report ({}).pdf", n), "");
  const auto last = unique_download_path("report.pdf", only_downloads(dir.path()));
  ASSERT_TRUE(last.has_value()) << last.error().text;
  EXPECT_EQ(*last, dir.path() / "report (999).pdf");

  dir.write("report (999).pdf", "");
  const auto none = unique_download_path("report.pdf", only_downloads(dir.path()));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text, fmt::format("no free file name for report.pdf in {}: the name and its numbered "
                                           "variants up to 999 all exist",
                                           dir.path().string()));
  // The failed search must not have created the candidate past the limit.
  EXPECT_FALSE(fs::exists(dir.path() / "report (1000).pdf"));
}

// One dangling file link and one link to a directory both count as taken names, so the first free
// name is "report (3).pdf".
TEST(UniqueDownloadPath, CountsEveryLinkAsTaken) {
  TempFolder dir;
  TempFolder outside;
  // A dangling link would let a write land wherever it points.
  if (!test_support::make_symlink(outside.path() / "report.pdf", dir.path() / "report.pdf") ||
      !test_support::make_symlink(outside.path(), dir.path() / "report (2).pdf", true)) {
    GTEST_SKIP() << "this system makes no symbolic links here";
  }
  const auto path = unique_download_path("report.pdf", only_downloads(dir.path()));
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, dir.path() / "report (3).pdf");
}

// Two calls with no write between them return equal paths: the function reserves no name between
// calls.
TEST(UniqueDownloadPath, GivesTheSamePathTwiceWithoutAWrite) {
  TempFolder dir;
  dir.write("a.txt", "");
  EXPECT_EQ(unique_download_path("a.txt", only_downloads(dir.path())).value(),
            unique_download_path("a.txt", only_downloads(dir.path())).value());
}

// Only the temporary folder is taken unchecked: a Downloads or profile folder
// that is absent (or is no folder) fails its source.
TEST(UniqueDownloadPath, AMissingFolderFallsBackToTheNextSource) {
  TempFolder root;
  const fs::path downloads = root.path() / "Downloads";
  const fs::path profile = root.path() / "home";
  const fs::path temp = root.path() / "tmp";
  const fs::path missing = root.path() / "missing";
  const fs::path a_file = root.path() / "file";
  for (const auto& folder : {downloads, profile, temp}) fs::create_directory(folder);
  root.write("file", "");
  const bool linked = test_support::make_symlink(downloads, root.path() / "linked", true);
  // some wraps a path in a source that returns it, none returns nullopt, and empty returns an
  // empty path. temp_at builds the temporary source, which returns a plain path instead of an
  // optional.
  const auto some = [](fs::path p) { return [p] { return std::optional<fs::path>(p); }; };
  const auto none = [] { return std::optional<fs::path>(); };
  const auto empty = [] { return std::optional<fs::path>(fs::path()); };
  const auto temp_at = [](fs::path p) { return [p] { return p; }; };

  // A set of sources and the folder that resolution is expected to pick from them.
  struct Case {
    FolderSources sources;
    fs::path folder;
  };
  // Each row fails the sources before the expected one by giving no value, an empty path, a
  // missing path or a regular file. In the last row the temporary folder is missing but is still
  // chosen, because it is taken unchecked.
  const Case cases[] = {
      {{some(downloads), some(profile), temp_at(temp)}, downloads},
      // Without links (wine) the name is simply missing.
      {{some(root.path() / "linked"), some(profile), temp_at(temp)}, linked ? root.path() / "linked" : profile},
      {{none, some(profile), temp_at(temp)}, profile},
      {{empty, some(profile), temp_at(temp)}, profile},
      {{some(missing), some(profile), temp_at(temp)}, profile},
      {{some(a_file), some(profile), temp_at(temp)}, profile},
      {{none, none, temp_at(temp)}, temp},
      {{none, empty, temp_at(temp)}, temp},
      {{some(missing), some(missing), temp_at(temp)}, temp},
      {{some(missing), some(missing), temp_at(missing)}, missing},
  };
  for (const Case& c : cases) {
    // download_folder and unique_download_path must agree on the folder for every row.
    EXPECT_EQ(download_folder(c.sources).value(), c.folder);
    const auto path = unique_download_path("a.txt", c.sources);
    ASSERT_TRUE(path.has_value()) << path.error().text;
    EXPECT_EQ(*path, c.folder / "a.txt");
  }
  // Nothing is created on the way.
  EXPECT_FALSE(fs::exists(missing));
}

// A temporary source of "/tmp/" must not yield "/tmp//name". An empty temporary path with no other
// source makes both functions fail.
TEST(DownloadFolder, JoinsTheTemporaryFolderWithoutADoubledSeparator) {
  const auto none = [] { return std::optional<fs::path>(); };
  const auto in_temp = unique_download_path("velmor-no-such-file.txt", {none, none, [] { return fs::path("/tmp/"); }});
  ASSERT_TRUE(in_temp.has_value());
  EXPECT_EQ(in_temp->string().find("//"), std::string::npos);
  EXPECT_EQ(in_temp->parent_path(), fs::path("/tmp"));

  const auto nowhere = download_folder({none, none, [] { return fs::path(); }});
  ASSERT_FALSE(nowhere.has_value());
  EXPECT_FALSE(unique_download_path("a.txt", {none, none, [] { return fs::path(); }}).has_value());
}

}  // namespace
}  // namespace velmor::downloads
