#pragma once

#include <filesystem>
#include <functional>

#include "framework/app_handle.hpp"
#include "framework/page_call.hpp"
#include "framework/window.hpp"
#include "src/downloads/download_path.hpp"

namespace velmor::downloads {

// Shows a file selected in its folder through the opener component reached
// from the application handle; failures are dropped by the callee.
using RevealWithApp = std::function<void(const framework::AppHandle& app, const std::filesystem::path& path)>;

// The application's command handler: its table holds only save_download.
// Answers the call (path as a JSON string, or the failure text) and returns
// true; returns false, unanswered, for any other command.
framework::CommandHandler make_shell_command_handler(RevealWithApp reveal);
framework::CommandHandler make_shell_command_handler(RevealWithApp reveal, FolderSources folders);

// The download handler of window `main`, holding `app`: a starting download
// goes to a free path in the Downloads folder (cancelled only when none is
// left), a completed one is revealed.
framework::DownloadHandler make_download_event_handler(framework::AppHandle app, RevealWithApp reveal);
framework::DownloadHandler make_download_event_handler(framework::AppHandle app, RevealWithApp reveal,
                                                       FolderSources folders);

// Sweeps what runs that ended left in the download folder, on the
// background runtime, so that neither the window nor the UI thread waits.
void spawn_leftover_sweep(const framework::AppHandle& app);
void spawn_leftover_sweep(const framework::AppHandle& app, FolderSources folders);

}  // namespace velmor::downloads
