#pragma once

#include <filesystem>
#include <optional>

#include "lib/url/url.hpp"
#include "src/downloads/download_path.hpp"
#include "src/downloads/save_download.hpp"

namespace velmor::downloads {

// A webview download begins: the destination becomes a free path in the
// download folder named after the address's last path segment. False (the
// download is cancelled) only when no free path exists, so that no file is
// ever replaced.
bool download_starting(const url::Url& address, std::filesystem::path& destination, const FolderSources& folders);

// A webview download ended: a completed one with a saved path is revealed.
void download_finished(bool success, const std::optional<std::filesystem::path>& saved_path,
                       const RevealFile& reveal);

}  // namespace velmor::downloads
