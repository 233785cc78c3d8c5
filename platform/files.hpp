#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "lib/core/error.hpp"

namespace velmor::platform {

enum class CreateOutcome { Created, AlreadyExists };

// Creates `path` only if nothing exists there (atomically: no other writer can
// slip in between the test and the create) and writes `bytes` whole. When the
// write fails part-way the new file is removed again. An existing file is never
// touched: the outcome says AlreadyExists. Other failures carry the OS error text.
Result<CreateOutcome> create_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace velmor::platform
