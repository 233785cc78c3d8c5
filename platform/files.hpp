#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "lib/core/error.hpp"

namespace velmor::platform {

enum class CreateOutcome { Created, AlreadyExists };

// Creates `path` only if nothing exists there (atomically: no other writer can
// slip in between the test and the create) and writes `bytes` whole. When the
// write fails part-way the new file is removed again. An existing file is never
// touched: the outcome says AlreadyExists. Other failures carry the OS error text.
Result<CreateOutcome> create_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Which file system object a path named, to tell later whether it still does
// (the change time tells a reused inode number from the first file).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t changed_seconds = 0;
  std::int64_t changed_nanoseconds = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the empty regular file at `path` (a link is not followed);
// absent when nothing, or anything else, is there.
std::optional<FileIdentity> empty_file_at(const std::filesystem::path& path);

// A new folder directly in `parent`, named `prefix` and six random
// characters, that only the user may enter.
Result<std::filesystem::path> create_private_folder(const std::filesystem::path& parent, std::string_view prefix);

enum class PlaceOutcome { Placed, Taken };

// Moves the file `from` to `to` when `to` is still the empty file `reserved`
// (which it replaces) or when nothing is at `to`. Anything else at `to` is
// left alone and the outcome says Taken; `from` then stays where it is.
Result<PlaceOutcome> move_into_reservation(const std::filesystem::path& from, const std::filesystem::path& to,
                                           FileIdentity reserved);

// Removes `path` only while it is still the empty file `reserved`: what
// another writer put there, or wrote into it, stays.
void remove_reservation(const std::filesystem::path& path, FileIdentity reserved);

}  // namespace velmor::platform
