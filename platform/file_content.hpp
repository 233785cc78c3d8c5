#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

#include "lib/core/error.hpp"

namespace velmor::platform {

// The whole content of the regular file at `path` (a symbolic link is
// followed). Opening never waits, so a FIFO or a device at the path fails at
// once, as does anything that is not a regular file or that holds more than
// `max_bytes`: no read ever grows past that.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

enum class ReplaceOutcome {
  Replaced,          // a new file took the old one's place
  RewrittenInPlace,  // the folder took no new file; the old one was truncated and rewritten
};

// Makes `bytes` the whole content of the file at `path`. The bytes go to a new
// file beside it, which then takes the old one's place by a rename, so any
// failure leaves the old content whole. Only when the folder refuses the new
// file (or the rename) while the old file may be written is the old file
// truncated and rewritten in place; a failure part-way can then leave it short.
// The file keeps its permissions either way. A file without its owner's write
// permission, or one this process may not open for writing, is never changed.
// A symbolic link to a regular file stays and the file it names gets the
// bytes; any other link, FIFO, socket or device at the path is replaced by the
// new file and never opened. A folder at the path is refused. The folder must exist.
Result<ReplaceOutcome> replace_file(const std::filesystem::path& path, std::span<const std::byte> bytes);

}  // namespace velmor::platform
