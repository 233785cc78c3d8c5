#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "components/updater/http_client.hpp"
#include "components/updater/settings.hpp"
#include "components/updater/updater.hpp"
#include "lib/core/error.hpp"

namespace velmor::updater {

enum class BinaryFormat { Zip, Nsis, Msi };

// By the first bytes; "invalid updater binary format" otherwise.
Result<BinaryFormat> detect_format(std::span<const std::uint8_t> bytes);

// Both quotings first repair ill-formed UTF-8 (utf8::repair_maximal_subparts).
// Windows command-line quoting of one argument (NSIS arguments, the package path).
std::string quote_rule_a(std::string_view arg);
// Quoting of one argument inside the LAUNCHAPPARGS property of a package.
std::string quote_rule_b(std::string_view arg);

InstallMode install_mode_of(const UpdaterSettings& settings);

enum class InstallerType { Nsis, Msi };

std::vector<std::string> installer_arguments(InstallerType type, InstallMode mode, const std::filesystem::path& installer,
                                             std::span<const std::string> process_args,
                                             std::span<const std::string> extra_args);
std::string join_parameters(std::span<const std::string> arguments);

// The program that runs the installer: the installer itself, or msiexec.
std::string installer_program(InstallerType type, const std::filesystem::path& installer, const EnvLookup& env);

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

// Extracts every entry below `folder`; names that are absolute, carry a drive, a
// "..", or a link are refused, so nothing can land outside it.
inline constexpr std::uint64_t max_extracted_bytes = 4ull << 30;
Result<void> extract_zip(std::span<const std::uint8_t> archive, const std::filesystem::path& folder);

// The first ".exe" or ".msi" file directly in `folder`, in listing order.
Result<std::pair<std::filesystem::path, InstallerType>> find_installer(const std::filesystem::path& folder);

struct InstallEnvironment {
  std::function<std::filesystem::path()> temp_dir;
  EnvLookup env = process_env;
  FolderNaming naming = default_folder_naming();
  std::function<void(const std::string& program, const std::string& parameters)> start;
  std::function<void(int code)> end_process;  // must not return
};
InstallEnvironment default_install_environment();

struct LaunchPlan {
  std::filesystem::path folder;
  std::filesystem::path installer;
  InstallerType type = InstallerType::Nsis;
  std::string program;
  std::string parameters;
};

// Everything up to the start: format, folder, file or extraction, command line.
Result<LaunchPlan> prepare_install(const AvailableUpdate& update, std::span<const std::uint8_t> bytes,
                                   const InstallEnvironment& environment);

// Prepares, runs pre_exit_hook, starts the installer (its outcome is not
// examined) and ends the process with 0. Returns only with an error.
Error install(const AvailableUpdate& update, std::span<const std::uint8_t> bytes,
              const InstallEnvironment& environment = default_install_environment());

// download, then install with the same buffer.
Error download_and_install(const AvailableUpdate& update, const ChunkCallback& on_chunk, const DoneCallback& on_done,
                           const InstallEnvironment& environment = default_install_environment());

}  // namespace velmor::updater
