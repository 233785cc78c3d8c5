#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/core/error.hpp"
#include "platform/file_name_room.hpp"

namespace velmor::downloads {

// Where downloads may go, in the order tried. Each source is asked afresh on
// every call, so a moved Downloads folder counts from the next download on.
struct FolderSources {
  std::function<std::optional<std::filesystem::path>()> downloads;
  std::function<std::optional<std::filesystem::path>()> profile;
  std::function<std::filesystem::path()> temp;
};

// The user's Downloads folder, the profile folder and the temporary folder
// of the system.
FolderSources system_folder_sources();

// The first folder a source gives: the Downloads and the profile folder only
// when they exist as folders, the temporary folder unchecked; an error when
// none gives one (an empty path would make every candidate relative to the
// working folder).
Result<std::filesystem::path> download_folder(const FolderSources& sources);

// The name itself, then "stem (2).ext" up to "stem (999).ext", all directly in
// one folder.
class DownloadCandidates {
 public:
  static constexpr std::size_t count = 999;

  // Each candidate fits the longest name the folder's file system takes.
  DownloadCandidates(std::filesystem::path folder, std::string_view name);
  DownloadCandidates(std::filesystem::path folder, std::string_view name, platform::NameRoom room);

  // Candidate `index` (0 is the name itself, k is number k + 1); absent when the
  // name has no file name of its own and index is 0.
  std::optional<std::filesystem::path> at(std::size_t index) const;

  // The first candidate from `start` on at which nothing exists (a symbolic
  // link counts as existing even when its target is missing, so a write can
  // never follow it out of the folder). A failing query counts as free.
  std::optional<std::size_t> first_free(std::size_t start = 0) const;

  const std::filesystem::path& folder() const { return folder_; }
  // The file name the candidates are built from ("download" when none).
  const std::string& file_name() const { return file_name_; }

 private:
  std::filesystem::path folder_;
  std::optional<std::string> first_;
  std::string file_name_;
  std::string stem_;
  std::string suffix_;
  platform::NameRoom room_;
};

// A free path for `name` in the download folder: its file name, or the first
// free numbered variant. Nothing is created or reserved. Fails when no folder
// can be found or every one of the 999 candidates is taken.
Result<std::filesystem::path> unique_download_path(std::string_view name, const FolderSources& sources);
Result<std::filesystem::path> unique_download_path(std::string_view name);

// Creates a new file for `name` in the download folder holding `bytes`, at
// the path unique_download_path gives; when another writer takes that path
// first, at the next free candidate. The file is created only where nothing
// exists, so no file is ever replaced, and an empty one reserves its name at
// once. The first call for a folder in a process removes first what runs
// that ended left there (platform/download_staging.hpp). Fails when no folder
// can be found, every candidate is taken, or the system refuses the file.
Result<std::filesystem::path> create_download_file(std::string_view name, std::span<const std::uint8_t> bytes,
                                                   const FolderSources& sources);

// Removes from the download folder what runs that ended left there, as the
// first download into a folder of this process does; once per folder.
void sweep_leftovers(const FolderSources& sources);

// A path as reply text: valid UTF-8, each maximal subpart of an ill-formed
// sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The error text when every candidate is taken.
std::string no_free_name_error(const DownloadCandidates& candidates);

}  // namespace velmor::downloads
