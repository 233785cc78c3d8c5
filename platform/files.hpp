#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "lib/core/error.hpp"

namespace velmor::platform {

enum class CreateOutcome { Created, AlreadyExists };

// A file that is soon removed again (an installer) asks the system to keep it
// in memory where it can: Windows' temporary-file attribute. Linux has none.
// Such a file is opened for reading and writing, as an installer's is.
enum class NewFileKind { Ordinary, Temporary };

// Creates `path` only if nothing exists there (atomically: no other writer can
// slip in between the test and the create) and writes `bytes` whole. When the
// write fails part-way the new file is removed again. An existing file is never
// touched: the outcome says AlreadyExists. Other failures carry the OS error text.
Result<CreateOutcome> create_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                      NewFileKind kind = NewFileKind::Ordinary);

enum class ReplaceOutcome {
  Replaced,          // a new file took the old one's place
  RewrittenInPlace,  // the folder took no new file; the old one was truncated and rewritten
};

// Makes `bytes` the whole content of the file at `path`. The bytes go to a new
// file beside it, synced to the disk, which then takes the old one's place by a
// rename; the folder is synced after that, so neither a failure nor a power
// loss leaves the file empty or short. A folder that fails its sync is reported
// as a failure although the new content is then in place. Only when the folder
// refuses the new file (or the rename) while the old file may be written is the
// old file truncated, rewritten in place and synced; a failure part-way can then
// leave it short.
// The file keeps what it had besides its content either way: its permission
// bits on Linux; on Windows its attributes (hidden, for example), access list
// and creation time, which ReplaceFileW carries over. A file without its
// owner's write permission, or one this process may not open for writing, is
// never changed.
// A symbolic link to a regular file stays and the file it names gets the
// bytes; any other link, FIFO, socket or device at the path is replaced by the
// new file and never opened. A folder at the path is refused. The folder must exist.
Result<ReplaceOutcome> replace_file(const std::filesystem::path& path, std::span<const std::byte> bytes);

// Whether anything at all is at `path`, a dangling link too. Where Windows
// refuses the look (no access, or a file held open without sharing) the
// folder's listing decides; any other path the system cannot look at counts
// as free, so that creating it reports why.
bool path_is_taken(const std::filesystem::path& path);

enum class FolderOutcome { Created, AlreadyExists };

// Creates the folder `path` in its existing parent. Anything already at the
// path gives AlreadyExists; other failures carry the OS error text.
Result<FolderOutcome> create_folder(const std::filesystem::path& path);

// Creates the folder `path` and each missing parent of it; a folder that
// exists already is fine. Failures carry the OS error text.
Result<void> create_folders(const std::filesystem::path& path);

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
