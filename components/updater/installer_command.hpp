/*
 * Declares the steps that turn updater settings and an installer path into a program and a
 * parameter string to start.
 */
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "components/updater/http_client.hpp"
#include "components/updater/installer_format.hpp"
#include "components/updater/settings.hpp"

namespace velmor::updater {

InstallMode install_mode_of(const UpdaterSettings& settings);

// Nsis gets mode switches, /UPDATE and /ARGS; Msi gets /i, the quoted path, a mode switch and
// launch properties.
std::vector<std::string> installer_arguments(InstallerType type, InstallMode mode,
                                             const std::filesystem::path& installer,
                                             std::span<const std::string> process_args,
                                             std::span<const std::string> extra_args);
// Elements joined by single spaces.
std::string join_parameters(std::span<const std::string> arguments);

// The program that runs the installer: the installer itself, or msiexec.
std::string installer_program(InstallerType type, const std::filesystem::path& installer, const EnvLookup& env);

}  // namespace velmor::updater
