#pragma once

#include <filesystem>
#include <optional>

#include "lib/url/url.hpp"
#include "src/downloads/download_path.hpp"
#include "src/downloads/save_download.hpp"

namespace velmor::downloads {

// A webview download begins: the destination becomes a new empty file, the
// reservation the download is written into, in the download folder, named
// after the address's last path segment (or its first free numbered
// variant). False (the download is cancelled) when no name is free or the
// file cannot be created, so that no file is ever replaced.
bool download_starting(const url::Url& address, std::filesystem::path& destination, const FolderSources& folders);

// A webview download ended: a completed one with a saved path is revealed.
void download_finished(bool success, const std::optional<std::filesystem::path>& saved_path, const RevealFile& reveal);

}  // namespace velmor::downloads
