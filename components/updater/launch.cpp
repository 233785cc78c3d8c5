/*
 * Turns downloaded bytes into a started installer. prepare_install detects the format and creates
 * a fresh folder under the temporary directory. It then writes the installer there, or extracts a
 * zip and finds one inside, and builds the program and parameters. install runs the pre-exit hook,
 * starts that command and ends the process. Every system effect goes through InstallEnvironment,
 * so the steps can run with callbacks other than the platform ones that
 * default_install_environment supplies.
 */
#include "components/updater/launch.hpp"

#include <system_error>

#include <fmt/format.h>

#include "components/updater/installer_command.hpp"
#include "components/updater/path_error.hpp"
#include "components/updater/zip_extract.hpp"
#include "lib/core/try.hpp"
#include "platform/exit.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/path_text.hpp"
#include "platform/spawn.hpp"

namespace velmor::updater {

InstallEnvironment default_install_environment() {
  InstallEnvironment environment;
  environment.temp_dir = [] { return platform::temp_dir(); };
  environment.start = [](const std::string& program, const std::string& parameters) {
    (void)platform::start_program(program, parameters);
  };
  environment.end_process = [](int code) { platform::end_process_now(code); };
  return environment;
}

Result<LaunchPlan> prepare_install(const AvailableUpdate& update, std::span<const std::uint8_t> bytes,
                                   const InstallEnvironment& environment) {
  VELMOR_TRY(format, detect_format(bytes));

  std::filesystem::path base = environment.temp_dir();
  // A relative temporary directory is resolved against the current directory, so the folder and
  // installer paths are absolute.
  if (base.is_relative()) {
    std::error_code ec;
    const auto current = std::filesystem::current_path(ec);
    if (ec) return fail(fmt::format("{} (os error {})", ec.message(), ec.value()));
    base = current / base;
  }
  VELMOR_TRY(folder,
             create_update_folder(base, update_folder_prefix(update.updater->product_name, update.release.version),
                                  environment.naming));

  LaunchPlan plan;
  plan.folder = folder;
  if (format == BinaryFormat::Zip) {
    VELMOR_TRY_VOID(extract_zip(bytes, folder));
    // For a zip, the installer found among the extracted files decides the type.
    VELMOR_TRY(found, find_installer(folder));
    plan.installer = found.first;
    plan.type = found.second;
  } else {
    // Only Msi and Nsis reach here, since zip took the other branch.
    plan.type = format == BinaryFormat::Msi ? InstallerType::Msi : InstallerType::Nsis;
    plan.installer = folder / platform::path_from_utf8(
                                  installer_file_name(update.updater->product_name, update.release.version, plan.type));
    VELMOR_TRY(written, platform::create_new_file(plan.installer, bytes, platform::NewFileKind::Temporary));
    // An existing file is refused rather than overwritten.
    if (written == platform::CreateOutcome::AlreadyExists) {
      return fail(fmt::format("File exists (os error 17) at path \"{}\"", platform::utf8_of_path(plan.installer)));
    }
  }

  // Started by path rather than through a shell, so the file needs its owner's
  // execute right here. Windows has no such right to give (the C runtime's
  // call would only look at the file, and refuse a name of MAX_PATH or more).
#ifndef _WIN32
  if (plan.type == InstallerType::Nsis) {
    std::error_code ec;
    std::filesystem::permissions(plan.installer, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add,
                                 ec);
    if (ec) return fail(path_error(ec, plan.installer));
  }
#endif

  const auto arguments = installer_arguments(plan.type, install_mode_of(update.updater->settings), plan.installer,
                                             update.updater->process_args, update.updater->installer_extra_args);
  plan.parameters = join_parameters(arguments);
  // Nsis runs the installer itself; Msi runs msiexec, located through the environment's env
  // lookup.
  plan.program = installer_program(plan.type, plan.installer, environment.env);
  return plan;
}

Error install(const AvailableUpdate& update, std::span<const std::uint8_t> bytes,
              const InstallEnvironment& environment) {
  auto plan = prepare_install(update, bytes, environment);
  // A failed preparation returns before the hook, so nothing has been started.
  if (!plan) return plan.error();
  if (update.updater->pre_exit_hook) update.updater->pre_exit_hook();
  environment.start(plan->program, plan->parameters);
  environment.end_process(0);
  // Ends the process even if the supplied end_process returned.
  platform::end_process_now(0);
}

Error download_and_install(const AvailableUpdate& update, const ChunkCallback& on_chunk, const DoneCallback& on_done,
                           const InstallEnvironment& environment) {
  auto bytes = download(update, on_chunk, on_done);
  if (!bytes) return bytes.error();
  // A failed download returns its error without preparing anything.
  return install(update, *bytes, environment);
}

}  // namespace velmor::updater
