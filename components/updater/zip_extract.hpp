#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>

#include "components/updater/installer_format.hpp"
#include "lib/core/error.hpp"

namespace velmor::updater {

// Extracts every entry below `folder`; names that are absolute, carry a drive, a
// "..", or a link are refused, so nothing can land outside it.
inline constexpr std::uint64_t max_extracted_bytes = 4ull << 30;
Result<void> extract_zip(std::span<const std::uint8_t> archive, const std::filesystem::path& folder);

// The first ".exe" or ".msi" file directly in `folder`, in listing order.
Result<std::pair<std::filesystem::path, InstallerType>> find_installer(const std::filesystem::path& folder);

}  // namespace velmor::updater
