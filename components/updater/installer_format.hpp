#pragma once

#include <cstdint>
#include <span>

#include "lib/core/error.hpp"

namespace velmor::updater {

enum class BinaryFormat { Zip, Nsis, Msi };

// By the first bytes; "invalid updater binary format" otherwise.
Result<BinaryFormat> detect_format(std::span<const std::uint8_t> bytes);

enum class InstallerType { Nsis, Msi };

}  // namespace velmor::updater
