#pragma once

// A download's way from the webview's private folder into the handler's
// reservation, and the cleaning up after one that failed.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "framework/engine.hpp"
#include "platform/download_staging.hpp"
#include "platform/files.hpp"

namespace velmor::framework::gtk {

struct DownloadState {
  WindowHost* host = nullptr;  // owned by the window; valid while the window is
  std::string url;
  bool failed = false;
  bool cancelled = false;  // refused at its start: no finished report
  // The handler's reservation, an empty file the download ends in. The
  // webview writes (with its own partial file) into a private folder beside
  // it, so that it never creates, replaces or removes any other file.
  std::filesystem::path destination;
  platform::FileIdentity reserved;
  std::filesystem::path staging;
  bool settled = false;  // the file is in place, or everything is cleaned up
};

// The file the webview writes inside the private folder; short, so that the
// webview's partial-file suffix always fits.
constexpr const char* staged_name = platform::staged_file_name;

// The handler asked for a new destination of the download of `url`, whose
// reservation at `taken` another file took; nothing gives the download up.
using AskAgain =
    std::function<std::optional<std::filesystem::path>(const std::string& url, const std::filesystem::path& taken)>;

// The reservation at `destination`: the empty file the handler created, or
// one created here where the handler chose a free path only. Anything else
// there is never written over.
std::optional<platform::FileIdentity> reservation_at(const std::filesystem::path& destination);

// Moves a completed download from its private folder into its reservation.
// Should another file have taken the reservation's place meanwhile, the
// handler is asked for a new destination rather than replacing that file.
bool place(DownloadState& state, const AskAgain& ask_again);

// Puts a completed download in place, or removes what a failed one left:
// the webview's files in the private folder, the folder, and the
// reservation while it is still the untouched empty file.
void settle(DownloadState& state, const AskAgain& ask_again, bool completed);

}  // namespace velmor::framework::gtk
