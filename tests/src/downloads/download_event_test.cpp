/*
 * Tests download_starting and download_finished. download_starting picks a free file name in the
 * folder it is given, reserves it as an empty file and rewrites the engine's proposed destination.
 * download_finished passes a finished download's path to a reveal callback. The parameterised
 * table traces how an address becomes a name. The other tests cover many downloads of one name, a
 * reservation that cannot be made, a name whose numbered forms are all taken, and which outcomes
 * get revealed.
 */
#include "src/downloads/download_event.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/src/downloads/only_downloads.hpp"
#include "tests/support/temp_folder.hpp"

namespace velmor::downloads {
namespace {

namespace fs = std::filesystem;
using fixtures::only_downloads;
using test_support::read_file;
using test_support::TempFolder;

struct StartCase {
  std::string address;
  std::vector<std::string> existing;
  std::string saved_as;
};

// Prints only the address, so a failing case is named by it in the test output.
std::ostream& operator<<(std::ostream& os, const StartCase& c) { return os << c.address; }

class DownloadStarting : public testing::TestWithParam<StartCase> {};

TEST_P(DownloadStarting, ReplacesTheProposedDestination) {
  TempFolder dir;
  for (const auto& name : GetParam().existing) dir.write(name, "taken");
  fs::path destination = "/elsewhere/engine-proposal.pdf";
  EXPECT_TRUE(download_starting(url::parse(GetParam().address).value(), destination, only_downloads(dir.path())));
  EXPECT_EQ(destination, dir.path() / GetParam().saved_as);
  // Reserved at once, as an empty file for the webview to fill.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(destination)));
  EXPECT_EQ(read_file(destination), "");
  for (const auto& name : GetParam().existing) EXPECT_EQ(read_file(dir.path() / name), "taken");
}

// The name is the last path segment, kept percent-encoded. An empty segment, blob: or data: gives
// the fixed fallback name. A taken name gets (2), (3) and so on before the extension. CON gets a
// leading underscore. A colon after a single letter drops what precedes it, and any other colon
// becomes an underscore. A backslash splits segments like a slash.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadStarting,
    testing::Values(StartCase{"https://velmor.ai/reports/q3.pdf", {}, "q3.pdf"},
                    StartCase{"https://velmor.ai/reports/q3.pdf", {"q3.pdf"}, "q3 (2).pdf"},
                    StartCase{"https://velmor.ai/reports/q3.pdf", {"q3.pdf", "q3 (2).pdf"}, "q3 (3).pdf"},
                    StartCase{"https://velmor.ai/export?format=pdf", {}, "export"},
                    StartCase{"https://velmor.ai/", {}, "velmor-download"},
                    StartCase{"https://velmor.ai/files/", {"velmor-download"}, "velmor-download (2)"},
                    StartCase{"blob:https://velmor.ai/4c2f", {}, "velmor-download"},
                    StartCase{"data:application/pdf;base64,JVBERi0=", {}, "velmor-download"},
                    StartCase{"https://velmor.ai/files/Q3%20report.pdf", {}, "Q3%20report.pdf"},
                    StartCase{"https://velmor.ai/r%C3%A9sum%C3%A9.pdf", {}, "r%C3%A9sum%C3%A9.pdf"},
                    StartCase{"https://velmor.ai/a%2Fb%5Cc", {}, "a%2Fb%5Cc"},
                    StartCase{"https://velmor.ai/files/CON", {}, "_CON"}, StartCase{"https://velmor.ai/x/a:b", {}, "b"},
                    StartCase{"https://velmor.ai/x/ab:c", {}, "ab_c"},
                    StartCase{"custom://host/a\\b.txt", {}, "b.txt"}));

// Downloads that start before any of them has written still each get a name
// of their own.
TEST(DownloadStarting, DownloadsOfOneNameStartingTogetherGetTheirOwnNames) {
  TempFolder dir;
  dir.write("spam.txt", "mine");
  const auto address = url::parse("https://velmor.ai/files/spam.txt").value();
  std::vector<fs::path> destinations;
  // Each call reserves its name as a file at once, so the next call sees that name taken. With
  // spam.txt already present, the 30 calls get spam (2).txt to spam (31).txt.
  for (int i = 0; i < 30; ++i) {
    fs::path destination = "/elsewhere/spam.txt";
    ASSERT_TRUE(download_starting(address, destination, only_downloads(dir.path())));
    destinations.push_back(destination);
  }
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(destinations[static_cast<std::size_t>(i)], dir.path() / ("spam (" + std::to_string(i + 2) + ").txt"));
  }
  EXPECT_EQ(read_file(dir.path() / "spam.txt"), "mine");
}

TEST(DownloadStarting, CancelsWhenTheReservationCannotBeCreated) {
  TempFolder dir;
  const auto none = [] { return std::optional<fs::path>(); };
  fs::path destination = "/elsewhere/q.pdf";
  // Of the three callbacks only the last gives a path, and that folder does not exist, so no file
  // can be reserved there.
  EXPECT_FALSE(download_starting(url::parse("https://velmor.ai/q.pdf").value(), destination,
                                 {none, none, [&] { return dir.path() / "missing"; }}));
  // A cancelled start leaves the proposed destination untouched.
  EXPECT_EQ(destination, "/elsewhere/q.pdf");
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(DownloadStarting, CancelsWhenEveryNameIsTaken) {
  TempFolder dir;
  dir.write("q.pdf", "mine");
  // With q.pdf and q (2).pdf through q (999).pdf all taken, no name is left to try, so the start
  // is cancelled.
  for (int n = 2; n <= 999; ++n) dir.write("q (" + std::to_string(n) + ").pdf", "mine");
  const fs::path proposal = "/elsewhere/q.pdf";
  fs::path destination = proposal;
  EXPECT_FALSE(
      download_starting(url::parse("https://velmor.ai/q.pdf").value(), destination, only_downloads(dir.path())));
  EXPECT_EQ(destination, proposal);
}

TEST(DownloadFinished, RevealsOnlyACompletedDownloadWithAPath) {
  struct Case {
    bool success;
    std::optional<fs::path> path;
    bool revealed;
  };
  // Only success together with a path reveals anything. A path without success, or success without
  // a path, reveals nothing.
  for (const Case& c : {Case{true, fs::path("/d/q3.pdf"), true}, Case{false, fs::path("/d/q3.pdf"), false},
                        Case{true, std::nullopt, false}, Case{false, std::nullopt, false}}) {
    std::vector<fs::path> revealed;
    download_finished(c.success, c.path, [&](const fs::path& p) { revealed.push_back(p); });
    EXPECT_EQ(revealed.size(), c.revealed ? 1U : 0U);
    if (c.revealed) {
      EXPECT_EQ(revealed[0], *c.path);
    }
  }
}

}  // namespace
}  // namespace velmor::downloads
