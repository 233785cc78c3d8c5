#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "lib/core/error.hpp"
#include "src/downloads/download_path.hpp"

namespace velmor::downloads {

// Shows a saved file selected in its folder; failures are the callee's to drop.
using RevealFile = std::function<void(const std::filesystem::path& path)>;

struct SaveDownloadServices {
  FolderSources folders;
  RevealFile reveal;
};

// Decodes `data` (strict base64), saves it as a new file named after the
// last component of `name` in the download folder, reveals it and answers
// with its full path. Nothing is looked up or written before `data` has
// decoded; an existing file is never replaced: when a candidate turns out to
// be taken at the moment of the write, the next free one is used.
Result<std::string> save_download(std::string_view name, std::string_view data, const SaveDownloadServices& services);

}  // namespace velmor::downloads
