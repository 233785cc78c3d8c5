#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "lib/core/error.hpp"

namespace velmor::platform {

// The whole content of the regular file at `path` (a symbolic link is
// followed). Opening never waits, so a FIFO or a device at the path fails at
// once, as does anything that is not a regular file or that holds more than
// `max_bytes`: no read ever grows past that.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace velmor::platform
