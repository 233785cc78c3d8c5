#pragma once

#include <filesystem>
#include <optional>

#include "src/downloads/download_path.hpp"

namespace velmor::downloads::fixtures {

// Folder sources with only a Downloads folder: no profile, no temporary folder.
inline FolderSources only_downloads(const std::filesystem::path& folder) {
  return {.downloads = [folder] { return std::optional<std::filesystem::path>(folder); },
          .profile = [] { return std::optional<std::filesystem::path>(); },
          .temp = [] { return std::filesystem::path(); }};
}

}  // namespace velmor::downloads::fixtures
