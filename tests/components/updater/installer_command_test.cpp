/*
 * Tests how the install command is built. installer_arguments turns an installer type, an install
 * mode, the installer path, the running process's arguments and extra arguments into a parameter
 * list, and join_parameters flattens that list into one string. installer_program picks the
 * program to start, reading SYSTEMROOT through an EnvLookup callable that is either a stub or the
 * process's own environment. The executable installer gets mode flags, then /UPDATE /ARGS and the
 * process arguments. The package goes through msiexec, with those arguments folded into one
 * LAUNCHAPPARGS value.
 */
#include "components/updater/installer_command.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/updater/http_client.hpp"
#include "tests/support/environment.hpp"

namespace velmor::updater {
namespace {

TEST(InstallCommandLine, ModesAndKinds) {
  const std::filesystem::path package = "/tmp/Velmor AI-2.0.0-updater-abcdef/Velmor AI-2.0.0-installer.msi";
  const std::filesystem::path exe = "/tmp/Velmor AI-2.0.0-updater-abcdef/Velmor AI-2.0.0-installer.exe";
  // Holds only the program path; the expected texts show this first element is never passed on, so
  // nothing follows /ARGS.
  const std::vector<std::string> no_args = {"/opt/velmor/velmor-desktop"};
  // Covers an argument with a space, an empty one, a bare word and one with a slash; after /ARGS
  // only the bare word stays unquoted.
  const std::vector<std::string> args = {"/opt/velmor/velmor-desktop", "--name=John Doe", "", "plain", "a/b"};
  const std::vector<std::string> extra = {"/D=C:\\Velmor"};
  const std::vector<std::string> none;
  struct Case {
    InstallerType type;
    InstallMode mode;
    std::vector<std::string> process_args;
    std::vector<std::string> extra;
    std::string expected;
  };
  const std::string quoted_package = "\"" + package.string() + "\"";
  // Passive maps to /P /R or /passive, Quiet to /S /R or /quiet, and BasicUi to no flags or /qb+.
  // Extra arguments go last for the executable but sit before AUTOLAUNCHAPP for the package. For
  // the package, inner quotes are doubled inside LAUNCHAPPARGS: the empty argument becomes four
  // quote characters, and a/b stays bare.
  const std::vector<Case> cases = {
      {InstallerType::Nsis, InstallMode::Passive, no_args, none, "/P /R /UPDATE /ARGS"},
      {InstallerType::Nsis, InstallMode::Passive, {}, none, "/P /R /UPDATE /ARGS"},
      {InstallerType::Nsis, InstallMode::Quiet, no_args, none, "/S /R /UPDATE /ARGS"},
      {InstallerType::Nsis, InstallMode::BasicUi, no_args, none, "/UPDATE /ARGS"},
      {InstallerType::Nsis, InstallMode::Passive, args, none,
       "/P /R /UPDATE /ARGS \"--name=John Doe\" \"\" plain \"a/b\""},
      {InstallerType::Nsis, InstallMode::Passive, args, extra,
       "/P /R /UPDATE /ARGS \"--name=John Doe\" \"\" plain \"a/b\" /D=C:\\Velmor"},
      {InstallerType::Msi, InstallMode::Passive, no_args, none,
       "/i " + quoted_package + " /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
      {InstallerType::Msi, InstallMode::Quiet, no_args, none,
       "/i " + quoted_package + " /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
      {InstallerType::Msi, InstallMode::BasicUi, no_args, extra,
       "/i " + quoted_package + " /qb+ /promptrestart /D=C:\\Velmor AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
      {InstallerType::Msi, InstallMode::Passive, args, none,
       "/i " + quoted_package +
           " /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--name=\"\"John Doe\"\" \"\"\"\" plain a/b\""},
  };
  for (const auto& c : cases) {
    // Only the package commands contain the path, so the package path is given for Msi cases and
    // the executable path otherwise.
    const auto& path = c.type == InstallerType::Msi ? package : exe;
    EXPECT_EQ(join_parameters(installer_arguments(c.type, c.mode, path, c.process_args, c.extra)), c.expected);
  }
}

TEST(InstallCommandLine, Program) {
  const std::filesystem::path exe = "/tmp/u/Velmor AI-2.0.0-installer.exe";
  auto env_with = [](std::optional<std::string> root) {
    return EnvLookup([root](std::string_view name) -> std::optional<std::string> {
      if (name == "SYSTEMROOT") return root;
      return std::nullopt;
    });
  };
  // An executable installer is its own program, whatever the environment holds.
  EXPECT_EQ(installer_program(InstallerType::Nsis, exe, env_with("C:\\Windows")), exe.string());
  // With SYSTEMROOT set, the program is that root joined with System32\msiexec.exe.
  EXPECT_EQ(installer_program(InstallerType::Msi, "/x.msi", env_with("C:\\Windows")),
            "C:\\Windows\\System32\\msiexec.exe");
  // Without SYSTEMROOT, the bare program name is returned.
  EXPECT_EQ(installer_program(InstallerType::Msi, "/x.msi", env_with(std::nullopt)), "msiexec.exe");
  // A root holding a byte that cannot begin a UTF-8 sequence is treated the same as a missing one.
  EXPECT_EQ(installer_program(InstallerType::Msi, "/x.msi", env_with("C:\\Win\xff")), "msiexec.exe");
}

// The process's own environment, as the install reads it: on Windows as
// UTF-16, so a folder name that no ANSI code page holds arrives whole.
TEST(InstallCommandLine, ProgramFromTheProcessEnvironment) {
  test_support::EnvironmentOverride environment;
  // A non-ASCII folder name set in the real process environment, which must come back byte for
  // byte.
  environment.set("SYSTEMROOT", "C:\\\xE6\x97\xA5\xE6\x9C\xAC");
  // process_env reads the live environment, so the override above is what it sees.
  EXPECT_EQ(installer_program(InstallerType::Msi, "/x.msi", process_env),
            "C:\\\xE6\x97\xA5\xE6\x9C\xAC\\System32\\msiexec.exe");
  // After unsetting, the lookup falls back to the bare name just as the stub does.
  environment.unset("SYSTEMROOT");
  EXPECT_EQ(installer_program(InstallerType::Msi, "/x.msi", process_env), "msiexec.exe");
}

}  // namespace
}  // namespace velmor::updater
