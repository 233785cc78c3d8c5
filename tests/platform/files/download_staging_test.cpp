// What a run leaves of a webview download when it ends without cleaning up,
// and what a later run removes of it: only what a run that has ended left,
// and of its reservation only the untouched empty file.

#include "platform/download_staging.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "tests/support/temp_folder.hpp"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempFolder;

// Sorted so that comparisons do not depend on the order in which the directory lists its entries.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
  std::sort(found.begin(), found.end());
  return found;
}

struct Staged {
  fs::path reservation;
  fs::path staging;
};

// A download under way, as the engine leaves it: the reservation, its
// folder with a partial file, and the note.
Staged stage(const fs::path& folder, const std::string& name) {
  // The reservation must be created empty. Its identity, as read by empty_file_at, is what
  // create_staging_folder writes into the note. Because this process makes the folder, any sweep
  // in this test sees a live run.
  const fs::path reservation = folder / name;
  EXPECT_EQ(create_new_file(reservation, {}).value(), CreateOutcome::Created);
  const auto reserved = empty_file_at(reservation);
  EXPECT_TRUE(reserved.has_value());
  auto staging = create_staging_folder(reservation, *reserved);
  EXPECT_TRUE(staging.has_value()) << staging.error().text;
  // The partial file's name is one of those a sweep may remove.
  std::ofstream(*staging / "download.wkdownload") << "the first bytes";
  return {reservation, *staging};
}

// The same, made by a child process that then ends without cleaning up.
Staged stage_in_ended_run(const fs::path& folder, const std::string& name) {
  // The child reserves and stages, then ends with _exit, which skips the test framework's
  // teardown. Its exit status tells the parent whether each step worked. The child writes no
  // partial file.
  const pid_t child = ::fork();
  if (child == 0) {
    const fs::path reservation = folder / name;
    // An error counts as not created, so it ends the child with status 1.
    bool made = create_new_file(reservation, {}).value_or(CreateOutcome::AlreadyExists) == CreateOutcome::Created;
    const auto reserved = empty_file_at(reservation);
    made = made && reserved && create_staging_folder(reservation, *reserved).has_value();
    ::_exit(made ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Several ended runs may stage in the same folder. The right staging folder is found by its
  // prefix and by a note that ends with "\nname " and the reserved name.
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string entry_name = entry.path().filename().string();
    if (!entry_name.starts_with(staging_prefix)) continue;
    const std::string note = read_file(entry.path() / "owner");
    if (note.ends_with("\nname " + name)) return {folder / name, entry.path()};
  }
  // If no folder matches, an empty Staged is returned and the test fails.
  ADD_FAILURE() << "no staging folder for " << name;
  return {};
}

// The note with one line's value replaced.
void change_note(const fs::path& staging, const std::string& key, const std::string& value) {
  std::string note = read_file(staging / "owner");
  // A leading newline and a trailing space match one key exactly: "\npid " cannot match
  // "\npid-namespace ". For this reason the key must not be on the note's first line.
  const std::size_t at = note.find("\n" + key + " ");
  ASSERT_NE(at, std::string::npos) << key;
  // The value starts after the newline, the key and the space. For "pid" found at offset 10, it
  // starts at 10 + 3 + 2 = 15.
  const std::size_t begin = at + key.size() + 2;
  // On the last line there is no further newline, so end is npos and the replacement runs to the
  // end of the note.
  const std::size_t end = note.find('\n', begin);
  note.replace(begin, end - begin, value);
  std::ofstream(staging / "owner", std::ios::binary | std::ios::trunc) << note;
}

std::string note_value(const fs::path& staging, const std::string& key) {
  const std::string note = read_file(staging / "owner");
  // The same offset arithmetic as change_note, with no check that the key is there.
  const std::size_t begin = note.find("\n" + key + " ") + key.size() + 2;
  return note.substr(begin, note.find('\n', begin) - begin);
}

TEST(DownloadStaging, TheFolderSitsBesideItsReservationAndOnlyTheUserMayEnter) {
  TempFolder dir;
  const Staged staged = stage(dir.path(), "report.pdf");
  EXPECT_EQ(staged.staging.parent_path(), dir.path());
  const std::string name = staged.staging.filename().string();
  EXPECT_TRUE(name.starts_with(".velmor-download-"));
  // The prefix is followed by exactly six more characters.
  EXPECT_EQ(name.size(), std::string(".velmor-download-").size() + 6);
  // Only owner_all (0700) may be set; group and others get no permission bits.
  EXPECT_EQ(fs::status(staged.staging).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(names(staged.staging), (std::vector<std::string>{"download.wkdownload", "owner"}));
  remove_staging_folder(staged.staging);
  EXPECT_FALSE(fs::exists(staged.staging));
  // Removing the staging folder leaves the reservation in place.
  EXPECT_TRUE(fs::exists(staged.reservation));
}

TEST(DownloadStaging, WhatAnEndedRunLeftGoesAndNothingElse) {
  TempFolder dir;
  const Staged killed = stage_in_ended_run(dir.path(), "killed.bin");
  // A completed download in the killed run's folder still goes with that folder.
  std::ofstream(killed.staging / "download") << "a whole download never put in place";
  // A reservation filled since, and one touched since.
  const Staged filled = stage_in_ended_run(dir.path(), "filled.bin");
  // A reservation that is no longer empty is kept, together with its bytes.
  std::ofstream(filled.reservation) << "bytes of the user's";
  const Staged touched = stage_in_ended_run(dir.path(), "touched.bin");
  // Past the file system's clock step, so that the change time moves.
  const auto before = empty_file_at(touched.reservation);
  ::usleep(50000);
  // chmod changes the change time; the assertion below proves that the file's identity has moved.
  ASSERT_EQ(::chmod(touched.reservation.c_str(), 0640), 0);
  ASSERT_NE(empty_file_at(touched.reservation), before);
  // What the user keeps: files of the same names elsewhere, one that looks
  // like a staging folder without a note, and one of another program.
  dir.write("other.bin", "");
  // A folder with the staging prefix but no note, and a folder without the prefix that holds a
  // copy of a real note; both must stay.
  fs::create_directory(dir.path() / ".velmor-download-abcdef");
  fs::create_directory(dir.path() / "not-velmor");
  std::ofstream(dir.path() / "not-velmor" / "owner") << read_file(killed.staging / "owner");

  // The count is 1, yet the listing shows that the staging folders of all three ended runs are
  // gone. Only killed.bin, an untouched reservation, goes with them.
  EXPECT_EQ(remove_abandoned_staging(dir.path()), 1u);
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{".velmor-download-abcdef", "filled.bin", "not-velmor",
                                                         "other.bin", "touched.bin"}));
  EXPECT_EQ(read_file(dir.path() / "filled.bin"), "bytes of the user's");
  // A second sweep finds nothing more.
  EXPECT_EQ(remove_abandoned_staging(dir.path()), 0u);
}

TEST(DownloadStaging, ALiveRunKeepsWhatItStaged) {
  TempFolder dir;
  const Staged staged = stage(dir.path(), "live.bin");
  // stage ran in this process, so its run is alive and the sweep keeps both the reservation and
  // its folder.
  EXPECT_EQ(remove_abandoned_staging(dir.path()), 0u);
  EXPECT_TRUE(fs::exists(staged.reservation));
  EXPECT_EQ(names(staged.staging), (std::vector<std::string>{"download.wkdownload", "owner"}));
}

// The note tells a run by its boot, pid namespace, pid and start time.
TEST(DownloadStaging, ARunIsToldByItsBootPidAndStartTime) {
  // Each case changes one line of a live run's note. A changed start time, boot or pid makes the
  // run count as ended, so its files go. A changed pid namespace keeps them. A start time that is
  // not a number leaves a note that cannot be read, and it is kept.
  const struct {
    const char* key;
    std::function<std::string(const std::string&)> value;
    bool removed;
  } cases[] = {
      {"start", [](const std::string& v) { return std::to_string(std::stoull(v) + 1); }, true},  // a reused pid
      {"boot", [](const std::string&) { return std::string("00000000-0000-0000-0000-000000000000"); }, true},
      {"pid-namespace", [](const std::string& v) { return std::to_string(std::stoull(v) + 1); }, false},
      {"pid", [](const std::string&) { return std::string("1"); }, true},
      {"start", [](const std::string&) { return std::string("x"); }, false},  // no note to read
  };
  for (const auto& c : cases) {
    TempFolder dir;
    const Staged staged = stage(dir.path(), "file.bin");
    // The current value goes into the lambda; for example, a start of 12345 becomes 12346.
    change_note(staged.staging, c.key, c.value(note_value(staged.staging, c.key)));
    EXPECT_EQ(remove_abandoned_staging(dir.path()), c.removed ? 1u : 0u) << c.key;
    EXPECT_EQ(fs::exists(staged.reservation), !c.removed) << c.key;
    EXPECT_EQ(fs::exists(staged.staging), !c.removed) << c.key;
  }
}

// The reserved line is pointed at the identity of a real empty file, under the name
// "sub/inner.bin". Even with that identity matching, the sweep removes nothing, neither that file
// nor the ended run's reservation.
TEST(DownloadStaging, ANoteNeverReachesOutsideItsFolder) {
  TempFolder dir;
  fs::create_directory(dir.path() / "sub");
  dir.write("sub/inner.bin", "");
  const Staged staged = stage_in_ended_run(dir.path(), "file.bin");
  std::string note = read_file(staged.staging / "owner");
  const auto inner = empty_file_at(dir.path() / "sub" / "inner.bin");
  ASSERT_TRUE(inner.has_value());
  // The identity of the file below, under a name that leads there.
  note = note.substr(0, note.find("\nreserved ")) + "\nreserved " + std::to_string(inner->device) + " " +
         std::to_string(inner->inode) + " " + std::to_string(inner->changed_seconds) + " " +
         std::to_string(inner->changed_nanoseconds) + "\nname sub/inner.bin";
  std::ofstream(staged.staging / "owner", std::ios::binary | std::ios::trunc) << note;
  EXPECT_EQ(remove_abandoned_staging(dir.path()), 0u);
  EXPECT_TRUE(fs::exists(dir.path() / "sub" / "inner.bin"));
  EXPECT_TRUE(fs::exists(staged.reservation));
}

TEST(DownloadStaging, AFolderInTheStagingFolderKeepsIt) {
  TempFolder dir;
  const Staged staged = stage_in_ended_run(dir.path(), "file.bin");
  fs::create_directory(staged.staging / "inner");
  std::ofstream(staged.staging / "download") << "bytes";
  // The reservation still goes, which makes the count 1. The folder stays with all three of its
  // entries.
  EXPECT_EQ(remove_abandoned_staging(dir.path()), 1u);
  EXPECT_FALSE(fs::exists(staged.reservation));
  EXPECT_EQ(names(staged.staging), (std::vector<std::string>{"download", "inner", "owner"}));
}

// Only the names the program and the webview write go; a folder that holds
// anything else is not the program's, and stays as it is.
TEST(DownloadStaging, TheSweepRemovesOnlyWhatTheProgramWrites) {
  // Each case's adder writes "bytes", so the check below can see that no kept file was altered.
  const auto file = [](const char* name) {
    return [name](const fs::path& staging) { std::ofstream(staging / name) << "bytes"; };
  };
  const struct {
    const char* label;
    std::function<void(const fs::path&)> add;
    bool folder_goes;
  } cases[] = {
      {"the download", file("download"), true},
      {"its partial file", file("download.wkdownload"), true},
      {"the note's draft", file("owner.new"), true},
      {"all three",
       [](const fs::path& staging) {
         for (const char* name : {"download", "download.wkdownload", "owner.new"}) std::ofstream(staging / name) << "x";
       },
       true},
      {"a file of another name", file("report.pdf"), false},
      {"one beside the download",
       [](const fs::path& staging) {
         std::ofstream(staging / "download") << "bytes";
         std::ofstream(staging / ".bashrc") << "bytes";
       },
       false},
      {"a name in another case", file("Download"), false},
      {"a longer partial name", file("download.wkdownload.1"), false},
      {"a folder under the download's name",
       [](const fs::path& staging) { fs::create_directory(staging / "download"); }, false},
      {"a link under the download's name",
       [](const fs::path& staging) { fs::create_symlink("/etc/passwd", staging / "download"); }, false},
  };
  // Each case gets a fresh folder and an ended run. Its reservation is always removed, so the
  // count is 1. The staging folder goes only when every extra entry is one of download,
  // download.wkdownload or owner.new as a regular file. Otherwise its listing and contents must be
  // as they were.
  for (const auto& c : cases) {
    TempFolder dir;
    const Staged staged = stage_in_ended_run(dir.path(), "file.bin");
    c.add(staged.staging);
    const std::vector<std::string> before = names(staged.staging);
    EXPECT_EQ(remove_abandoned_staging(dir.path()), 1u) << c.label;
    EXPECT_FALSE(fs::exists(staged.reservation)) << c.label;
    if (c.folder_goes) {
      // symlink_status is used so that a leftover link, even one that points nowhere, still counts
      // as existing.
      EXPECT_FALSE(fs::exists(fs::symlink_status(staged.staging))) << c.label;
    } else {
      EXPECT_EQ(names(staged.staging), before) << c.label;
      for (const std::string& name : before) {
        const fs::path entry = staged.staging / name;
        // The note is skipped because its content was never "bytes"; links are skipped because
        // reading one would follow it.
        if (fs::is_regular_file(fs::symlink_status(entry)) && name != "owner") {
          EXPECT_EQ(read_file(entry), "bytes") << c.label << " " << name;
        }
      }
    }
  }
}

TEST(DownloadStaging, ANewReservationIsNotedInPlaceOfTheFirst) {
  TempFolder dir;
  const Staged staged = stage_in_ended_run(dir.path(), "first.bin");
  ASSERT_EQ(create_new_file(dir.path() / "second.bin", {}).value(), CreateOutcome::Created);
  const auto second = empty_file_at(dir.path() / "second.bin");
  std::string note = read_file(staged.staging / "owner");
  // Noted by this process, then given back to the ended run.
  ASSERT_TRUE(note_reservation(staged.staging, dir.path() / "second.bin", *second).has_value());
  std::string renoted = read_file(staged.staging / "owner");
  // The ended run's pid and start time are copied back from the old note, so that the sweep judges
  // the note as left by that ended run.
  for (const char* key : {"pid", "start"}) {
    const std::size_t at = note.find(std::string("\n") + key + " ") + std::string(key).size() + 2;
    const std::string value = note.substr(at, note.find('\n', at) - at);
    const std::size_t to = renoted.find(std::string("\n") + key + " ") + std::string(key).size() + 2;
    renoted.replace(to, renoted.find('\n', to) - to, value);
  }
  std::ofstream(staged.staging / "owner", std::ios::binary | std::ios::trunc) << renoted;
  // second.bin is the reservation now noted, so it is the one removed. first.bin stays, because
  // the note no longer names it.
  EXPECT_EQ(remove_abandoned_staging(dir.path()), 1u);
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"first.bin"});
}

}  // namespace
}  // namespace velmor::platform
