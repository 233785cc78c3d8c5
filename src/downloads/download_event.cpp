#include "src/downloads/download_event.hpp"

#include "src/downloads/file_name.hpp"

namespace velmor::downloads {

bool download_starting(const url::Url& address, std::filesystem::path& destination, const FolderSources& folders) {
  // Reserved at once as an empty file, which the webview then fills: a
  // download that starts before this one has written finds the name taken.
  auto path = create_download_file(address_file_name(address), {}, folders);
  if (!path) return false;
  destination = std::move(*path);
  return true;
}

void download_finished(bool success, const std::optional<std::filesystem::path>& saved_path, const RevealFile& reveal) {
  if (success && saved_path && reveal) reveal(*saved_path);
}

}  // namespace velmor::downloads
