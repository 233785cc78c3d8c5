#include "src/downloads/download_path.hpp"

#include <system_error>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "src/downloads/file_name.hpp"

namespace velmor::downloads {

namespace {

// Length of the valid UTF-8 sequence at `at`, or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > s.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char c = byte(at + i);
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = utf8_sequence(bytes, at);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++at;
    } else {
      out.append(bytes, at, length);
      at += length;
    }
  }
  return out;
}


namespace {

// A named folder that is absent (or no folder) fails its source, as the
// system's own lookup does, so the next source is tried.
bool usable(const std::optional<std::filesystem::path>& folder) {
  if (!folder || folder->empty()) return false;
  std::error_code error;
  return std::filesystem::is_directory(*folder, error);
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
  return fail("no folder for downloads: neither the Downloads folder, the profile folder nor a temporary folder is known");
}

DownloadCandidates::DownloadCandidates(std::filesystem::path folder, std::string_view name)
    : folder_(std::move(folder)) {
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
    return folder_ / *first_;
  }
  return folder_ / fmt::format("{} ({}){}", stem_, index + 1, suffix_);
}

std::optional<std::size_t> DownloadCandidates::first_free(std::size_t start) const {
  for (std::size_t i = start; i < count; ++i) {
    const auto candidate = at(i);
    if (!candidate) continue;
    std::error_code error;
    const auto status = std::filesystem::symlink_status(*candidate, error);
    if (error || !std::filesystem::exists(status)) return i;
  }
  return std::nullopt;
}

std::string no_free_name_error(const DownloadCandidates& candidates) {
  return fmt::format("no free file name for {} in {}: the name and its numbered variants up to 999 all exist",
                     path_text(candidates.file_name()), path_text(candidates.folder()));
}

Result<std::filesystem::path> unique_download_path(std::string_view name, const FolderSources& sources) {
  auto folder = download_folder(sources);
  if (!folder) return std::unexpected(folder.error());
  const DownloadCandidates candidates(std::move(*folder), name);
  const auto free = candidates.first_free();
  if (!free) return fail(no_free_name_error(candidates));
  return *candidates.at(*free);
}

Result<std::filesystem::path> create_download_file(std::string_view name, std::span<const std::uint8_t> bytes,
                                                   const FolderSources& sources) {
  auto folder = download_folder(sources);
  if (!folder) return std::unexpected(folder.error());
  const DownloadCandidates candidates(std::move(*folder), name);
  for (std::size_t next = 0;;) {
    const auto free = candidates.first_free(next);
    if (!free) return fail(no_free_name_error(candidates));
    std::filesystem::path path = *candidates.at(*free);
    auto created = platform::create_new_file(path, bytes);
    if (!created) return std::unexpected(created.error());
    if (*created == platform::CreateOutcome::Created) return path;
    next = *free + 1;
  }
}

}  // namespace velmor::downloads
