#include "platform/download_staging.hpp"

#include <system_error>

namespace velmor::platform {

// The Windows webview keeps its partial downloads itself; no engine here
// stages them, so there is no run to note and nothing abandoned to find.

Result<std::filesystem::path> create_staging_folder(const std::filesystem::path& reservation, FileIdentity) {
  return create_private_folder(reservation.parent_path(), staging_prefix);
}

Result<void> note_reservation(const std::filesystem::path&, const std::filesystem::path&, FileIdentity) { return {}; }

void remove_staging_folder(const std::filesystem::path& staging) {
  std::error_code error;
  for (const char* name : {staged_partial_name, staged_file_name}) {
    const std::filesystem::path entry = staging / name;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(entry, error))) {
      std::filesystem::remove(entry, error);
    }
  }
  // Only when nothing else is in it.
  std::filesystem::remove(staging, error);
}

std::size_t remove_abandoned_staging(const std::filesystem::path&) { return 0; }

}  // namespace velmor::platform
