/*
 * Tests how a download is reserved, staged and settled. reservation_at claims an empty file at the
 * destination or creates one, and refuses a file with bytes, a folder or a path whose parent is
 * missing. The download's bytes sit in a staging folder beside the reservation. settle moves them
 * into the reservation, removes what a failed download left, asks an AskAgain callback for a new
 * place when another writer replaced the reservation, and changes nothing on a second call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/gtk/download_staging.hpp"
#include "platform/download_staging.hpp"
#include "tests/support/temp_folder.hpp"

namespace velmor::framework::gtk {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

TEST(ReservationAt, TakesAnEmptyFileOrMakesOneAndNeverAnythingElse) {
  TempFolder dir;
  write_file(dir.path() / "empty.bin", "");
  write_file(dir.path() / "full.bin", "bytes");
  fs::create_directory(dir.path() / "folder");

  EXPECT_TRUE(reservation_at(dir.path() / "empty.bin"));
  auto made = reservation_at(dir.path() / "new.bin");
  ASSERT_TRUE(made);
  // The reservation returned equals what platform::empty_file_at gives for the new path, so it
  // identifies the empty file now there.
  EXPECT_EQ(platform::empty_file_at(dir.path() / "new.bin"), made);
  EXPECT_FALSE(reservation_at(dir.path() / "full.bin"));
  // A refused claim leaves the existing file's bytes untouched.
  EXPECT_EQ(read_file(dir.path() / "full.bin"), "bytes");
  EXPECT_FALSE(reservation_at(dir.path() / "folder"));
  EXPECT_FALSE(reservation_at(dir.path() / "missing" / "new.bin"));
}

// A download as the webview leaves it: its reservation, and its bytes
// written in the private folder beside it.
struct Staged {
  // The temp folder holds the destination and the staging folder, so entries() lists everything
  // the download leaves behind.
  TempFolder dir;
  DownloadState state;
  std::vector<fs::path> asked;

  explicit Staged(std::string_view bytes) {
    state.url = "https://files.test/report.pdf";
    state.destination = dir.path() / "report.pdf";
    auto reserved = reservation_at(state.destination);
    EXPECT_TRUE(reserved);
    state.reserved = *reserved;
    // The staging folder is made from the destination and its reservation, and the bytes go under
    // staged_name inside it.
    auto staging = platform::create_staging_folder(state.destination, state.reserved);
    EXPECT_TRUE(staging);
    state.staging = *staging;
    write_file(state.staging / staged_name, bytes);
  }

  // Returns an AskAgain that checks it gets the download's URL, records the path it is asked
  // about, and answers with the fixed path, or with nullopt for no new place.
  AskAgain answering(std::optional<fs::path> answer) {
    return [this, answer](const std::string& url, const fs::path& taken) {
      EXPECT_EQ(url, state.url);
      asked.push_back(taken);
      return answer;
    };
  }

  std::vector<fs::path> entries() const {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(Settle, PutsACompletedDownloadInItsReservationAndLeavesNoFolder) {
  Staged download("%PDF");
  settle(download.state, download.answering(std::nullopt), true);

  EXPECT_FALSE(download.state.failed);
  EXPECT_TRUE(download.state.settled);
  EXPECT_EQ(read_file(download.dir.path() / "report.pdf"), "%PDF");
  // Only report.pdf remains, so settle also removed the staging folder.
  EXPECT_EQ(download.entries(), std::vector<fs::path>{"report.pdf"});
  EXPECT_TRUE(download.asked.empty());
}

TEST(Settle, RemovesWhatAFailedDownloadLeftButNothingSomeoneElseWrote) {
  {
    Staged download("half");
    settle(download.state, download.answering(std::nullopt), false);
    EXPECT_TRUE(download.state.failed);
    EXPECT_TRUE(download.entries().empty());
  }
  {
    Staged download("half");
    // The destination now holds bytes the download did not write, so the failed settle must keep
    // that file and its content while still removing the staging folder.
    write_file(download.state.destination, "the user's own");
    settle(download.state, download.answering(std::nullopt), false);
    EXPECT_TRUE(download.state.failed);
    EXPECT_EQ(download.entries(), std::vector<fs::path>{"report.pdf"});
    EXPECT_EQ(read_file(download.state.destination), "the user's own");
  }
}

TEST(Settle, AsksForANewPlaceWhenAnotherFileTookTheReservation) {
  struct Case {
    std::string name;
    std::optional<std::string> answer;  // a name in the folder
    std::string answer_holds;           // what is there before
    bool placed;
    std::vector<fs::path> left;
  };
  const std::vector<Case> cases = {
      {"a free name", "report (1).pdf", "", true, {"report (1).pdf", "report.pdf"}},
      {"an empty file the handler made", "mine.pdf", "<empty>", true, {"mine.pdf", "report.pdf"}},
      {"no new place", std::nullopt, "", false, {"report.pdf"}},
      {"a name that is taken too", "other.pdf", "other bytes", false, {"other.pdf", "report.pdf"}},
  };
  for (const auto& c : cases) {
    Staged download("%PDF");
    // Replacing the reservation with another writer's bytes makes settle ask once, with the
    // original destination, for another place. The answer is used when it is free or an empty
    // file. Otherwise the download fails, and a file already at the answer keeps its bytes.
    fs::remove(download.state.destination);
    write_file(download.state.destination, "another writer's");
    std::optional<fs::path> answer;
    if (c.answer) {
      answer = download.dir.path() / *c.answer;
      if (c.answer_holds == "<empty>") write_file(*answer, "");
      if (!c.answer_holds.empty() && c.answer_holds != "<empty>") write_file(*answer, c.answer_holds);
    }
    settle(download.state, download.answering(answer), true);

    EXPECT_EQ(download.asked, std::vector<fs::path>{download.dir.path() / "report.pdf"}) << c.name;
    EXPECT_EQ(download.state.failed, !c.placed) << c.name;
    EXPECT_EQ(download.entries(), c.left) << c.name;
    EXPECT_EQ(read_file(download.dir.path() / "report.pdf"), "another writer's") << c.name;
    if (c.placed) {
      EXPECT_EQ(download.state.destination, *answer) << c.name;
      EXPECT_EQ(read_file(*answer), "%PDF") << c.name;
    } else if (c.answer) {
      EXPECT_EQ(read_file(*answer), c.answer_holds) << c.name;
    }
  }
}

TEST(Settle, SettlesOnce) {
  Staged download("%PDF");
  settle(download.state, download.answering(std::nullopt), false);
  // After the first settle fails, an empty file at the destination looks like a reservation, yet
  // the second settle leaves it empty and failed stays true.
  write_file(download.state.destination, "");
  settle(download.state, download.answering(std::nullopt), true);
  EXPECT_TRUE(download.state.failed);
  EXPECT_EQ(read_file(download.state.destination), "");
}

}  // namespace
}  // namespace velmor::framework::gtk
