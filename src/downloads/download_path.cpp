#include "src/downloads/download_path.hpp"

#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "lib/core/try.hpp"
#include "lib/core/utf8.hpp"
#include "platform/download_staging.hpp"
#include "platform/files.hpp"
#include "platform/path_text.hpp"
#include "src/downloads/file_name.hpp"

namespace velmor::downloads {

std::string path_text(const std::filesystem::path& path) { return platform::utf8_of_path(path); }

namespace {

// A named folder that is absent (or no folder) fails its source, as the
// system's own lookup does, so the next source is tried.
bool usable(const std::optional<std::filesystem::path>& folder) {
  if (!folder || folder->empty()) return false;
  std::error_code error;
  return std::filesystem::is_directory(*folder, error);
}

// A reservation that a killed run left would hold its name for good; what
// runs that ended left goes before the first name in a folder is tested.
// Held while it runs: a download that comes during the sweep at start waits
// for it rather than finding a leftover's name taken.
void remove_abandoned_once(const std::filesystem::path& folder) {
  // Never destroyed: the sweep at start runs on a detached worker, which may
  // still hold them while the process ends.
  static auto& mutex = *new std::mutex;
  static auto& done = *new std::set<std::filesystem::path>;
  const std::lock_guard lock(mutex);
  if (!done.insert(folder).second) return;
  platform::remove_abandoned_staging(folder);
}

}  // namespace

Result<std::filesystem::path> download_folder(const FolderSources& sources) {
  if (sources.downloads) {
    if (auto folder = sources.downloads(); usable(folder)) return *folder;
  }
  if (sources.profile) {
    if (auto folder = sources.profile(); usable(folder)) return *folder;
  }
  if (sources.temp) {
    if (auto folder = sources.temp(); !folder.empty()) return folder;
  }
  return fail(
      "no folder for downloads: neither the Downloads folder, the profile folder nor a temporary folder is known");
}

DownloadCandidates::DownloadCandidates(std::filesystem::path folder, std::string_view name)
    : DownloadCandidates(folder, name, platform::file_name_room(folder)) {}

DownloadCandidates::DownloadCandidates(std::filesystem::path folder, std::string_view name, platform::NameRoom room)
    : folder_(std::move(folder)), room_(room) {
  const auto last = last_component(name);
  if (!last) {
    file_name_ = "download";
    stem_ = file_name_;
    return;
  }
  first_ = plain_file_name(*last);
  file_name_ = *first_;
  const std::size_t dot = first_->rfind('.');
  if (dot == std::string::npos || dot == 0) {
    stem_ = *first_;
  } else {
    stem_ = first_->substr(0, dot);
    suffix_ = first_->substr(dot);
  }
}

std::optional<std::filesystem::path> DownloadCandidates::at(std::size_t index) const {
  if (index >= count) return std::nullopt;
  if (index == 0) {
    if (!first_) return std::nullopt;
    return folder_ / platform::path_from_utf8(fitted_file_name(stem_, {}, suffix_, room_));
  }
  return folder_ / platform::path_from_utf8(fitted_file_name(stem_, fmt::format(" ({})", index + 1), suffix_, room_));
}

std::optional<std::size_t> DownloadCandidates::first_free(std::size_t start) const {
  for (std::size_t i = start; i < count; ++i) {
    const auto candidate = at(i);
    if (!candidate) continue;
    if (!platform::path_is_taken(*candidate)) return i;
  }
  return std::nullopt;
}

std::string no_free_name_error(const DownloadCandidates& candidates) {
  return fmt::format("no free file name for {} in {}: the name and its numbered variants up to 999 all exist",
                     utf8::repair_maximal_subparts(candidates.file_name()), path_text(candidates.folder()));
}

Result<std::filesystem::path> unique_download_path(std::string_view name, const FolderSources& sources) {
  VELMOR_TRY(folder, download_folder(sources));
  const DownloadCandidates candidates(std::move(folder), name);
  const auto free = candidates.first_free();
  if (!free) return fail(no_free_name_error(candidates));
  return *candidates.at(*free);
}

void sweep_leftovers(const FolderSources& sources) {
  if (auto folder = download_folder(sources)) remove_abandoned_once(*folder);
}

Result<std::filesystem::path> create_download_file(std::string_view name, std::span<const std::uint8_t> bytes,
                                                   const FolderSources& sources) {
  VELMOR_TRY(folder, download_folder(sources));
  remove_abandoned_once(folder);
  const DownloadCandidates candidates(std::move(folder), name);
  for (std::size_t next = 0;;) {
    const auto free = candidates.first_free(next);
    if (!free) return fail(no_free_name_error(candidates));
    std::filesystem::path path = *candidates.at(*free);
    VELMOR_TRY(created, platform::create_new_file(path, bytes));
    if (created == platform::CreateOutcome::Created) return path;
    next = *free + 1;
  }
}

}  // namespace velmor::downloads
