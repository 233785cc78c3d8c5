#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "components/updater/installer_format.hpp"
#include "lib/core/error.hpp"

namespace velmor::updater {

// Folder and file names: product-version-updater-XXXXXX and product-version-installer.ext.
std::string update_folder_prefix(std::string_view product_name, std::string_view version);
std::string installer_file_name(std::string_view product_name, std::string_view version, InstallerType type);

// Six letters and digits per attempt from a fast generator, seeded from the
// thread's generator, reseeded from the OS random source before the fourth attempt.
struct FolderNaming {
  std::function<std::uint64_t()> thread_seed;
  std::function<std::uint64_t()> os_seed;
  // true: created; false: the name exists already.
  std::function<Result<bool>(const std::filesystem::path&)> make_directory;
};
FolderNaming default_folder_naming();

inline constexpr std::uint32_t folder_attempts = 65'536;

Result<std::filesystem::path> create_update_folder(const std::filesystem::path& base, std::string_view prefix,
                                                   const FolderNaming& naming);

}  // namespace velmor::updater
