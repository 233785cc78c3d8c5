#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "components/updater/http_client.hpp"
#include "components/updater/installer_format.hpp"
#include "components/updater/update_folder.hpp"
#include "components/updater/updater.hpp"
#include "lib/core/error.hpp"

namespace velmor::updater {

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
