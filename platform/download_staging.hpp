#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "lib/core/error.hpp"
#include "platform/files.hpp"

namespace velmor::platform {

// A webview download is written into a private folder beside its
// reservation (the empty file that holds its name) and takes the
// reservation's place once it is complete. A run of the program that ends
// without cleaning up (killed, or the system went down) leaves both behind:
// a note in the folder names that run and the reservation, so that a later
// run can remove them, and only them.

inline constexpr std::string_view staging_prefix = ".velmor-download-";

// The file the webview writes in a staging folder, and the partial file it
// keeps beside it until the download is complete (WebKit's ".wkdownload").
inline constexpr const char* staged_file_name = "download";
inline constexpr const char* staged_partial_name = "download.wkdownload";

// A new folder beside `reservation`, named `staging_prefix` and six random
// characters, that only the user may enter, noting this run and the
// reservation `reserved` at that path.
Result<std::filesystem::path> create_staging_folder(const std::filesystem::path& reservation, FileIdentity reserved);

// Notes another reservation for the folder's download, one that took the
// place of the first (which another writer took meanwhile).
Result<void> note_reservation(const std::filesystem::path& staging, const std::filesystem::path& reservation,
                              FileIdentity reserved);

// Removes the files the program and the webview write in the folder (the
// note, its draft, the download and its partial file), then the folder
// when nothing else is in it.
void remove_staging_folder(const std::filesystem::path& staging);

// Removes what runs of this program that have ended left directly in
// `folder`: each staging folder of this user whose note names such a run,
// with the reservation it names while that is still the untouched empty file
// it was (a file with bytes, or one touched since, stays). A folder without a
// readable note, or whose run is alive or cannot be told (another pid
// namespace), stays; so does everything in a folder that holds anything but
// the files the program and the webview write there. Returns how many
// reservations went.
std::size_t remove_abandoned_staging(const std::filesystem::path& folder);

}  // namespace velmor::platform
