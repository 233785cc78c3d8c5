/*
 * Supplies the system's folders as FolderSources, each a lambda that asks the platform when it is
 * called, plus the one-argument unique_download_path that uses them.
 */
#include "platform/folders.hpp"
#include "src/downloads/download_path.hpp"

namespace velmor::downloads {

FolderSources system_folder_sources() {
  return FolderSources{
      .downloads = [] { return platform::known_folder(platform::KnownFolder::Downloads); },
      .profile = [] { return platform::known_folder(platform::KnownFolder::Profile); },
      .temp = [] { return platform::temp_dir(); },
  };
}

Result<std::filesystem::path> unique_download_path(std::string_view name) {
  return unique_download_path(name, system_folder_sources());
}

}  // namespace velmor::downloads
