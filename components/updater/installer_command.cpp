/*
 * Builds the command that starts a downloaded installer. installer_arguments turns the install
 * mode, the installer path and the running process's arguments into a list, and join_parameters
 * flattens that list into one parameter string. installer_program picks what to run: the Nsis
 * installer itself, or msiexec for an Msi package.
 */
#include "components/updater/installer_command.hpp"

#include "components/updater/windows_quoting.hpp"
#include "lib/core/utf8.hpp"
#include "platform/path_text.hpp"

namespace velmor::updater {

InstallMode install_mode_of(const UpdaterSettings& settings) {
  // Passive when the settings have no windows section.
  return settings.windows ? settings.windows->install_mode : InstallMode::Passive;
}

std::vector<std::string> installer_arguments(InstallerType type, InstallMode mode,
                                             const std::filesystem::path& installer,
                                             std::span<const std::string> process_args,
                                             std::span<const std::string> extra_args) {
  // Skips the first process argument; an empty span stays empty rather than calling subspan(1) on
  // it.
  const auto passed_on = process_args.empty() ? process_args : process_args.subspan(1);
  std::vector<std::string> out;
  if (type == InstallerType::Nsis) {
    switch (mode) {
      // BasicUi adds no mode switch. Passive gives /P /R /UPDATE /ARGS and then each argument,
      // while BasicUi starts at /UPDATE.
      case InstallMode::BasicUi: break;
      case InstallMode::Quiet: out = {"/S", "/R"}; break;
      case InstallMode::Passive: out = {"/P", "/R"}; break;
    }
    out.emplace_back("/UPDATE");
    out.emplace_back("/ARGS");
    for (const auto& arg : passed_on) out.push_back(quote_rule_a(arg));
    out.insert(out.end(), extra_args.begin(), extra_args.end());
    return out;
  }
  out.emplace_back("/i");
  out.push_back(quote_rule_a(platform::utf8_of_path(installer)));
  switch (mode) {
    case InstallMode::BasicUi: out.emplace_back("/qb+"); break;
    case InstallMode::Quiet: out.emplace_back("/quiet"); break;
    case InstallMode::Passive: out.emplace_back("/passive"); break;
  }
  out.emplace_back("/promptrestart");
  out.insert(out.end(), extra_args.begin(), extra_args.end());
  out.emplace_back("AUTOLAUNCHAPP=True");
  std::string launch = "LAUNCHAPPARGS=\"";
  // Arguments are joined with spaces inside the quotes; with none, the property is
  // LAUNCHAPPARGS="".
  for (std::size_t i = 0; i < passed_on.size(); ++i) {
    if (i) launch += ' ';
    launch += quote_rule_b(passed_on[i]);
  }
  launch += '"';
  out.push_back(std::move(launch));
  return out;
}

std::string join_parameters(std::span<const std::string> arguments) {
  std::string out;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // Only separators are added, so any quoting must already be in the elements; an empty span
    // gives an empty string.
    if (i) out += ' ';
    out += arguments[i];
  }
  return out;
}

std::string installer_program(InstallerType type, const std::filesystem::path& installer, const EnvLookup& env) {
  if (type == InstallerType::Nsis) return platform::utf8_of_path(installer);
  // The system root is used only when it is set and is valid UTF-8; otherwise the bare name is
  // returned.
  if (auto root = env("SYSTEMROOT"); root && utf8::valid(*root)) return *root + "\\System32\\msiexec.exe";
  return "msiexec.exe";
}

}  // namespace velmor::updater
