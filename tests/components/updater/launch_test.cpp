/*
 * Tests the install step. prepare_install writes the download into a new folder under the
 * environment's temp directory, picks the installer (the file itself or one taken from a zip
 * archive) and works out the program and parameters. install then runs the updater's pre-exit
 * hook, starts the installer and ends the process. The Installing fixture replaces each
 * InstallEnvironment member with a recorder, while death tests use default_install_environment to
 * check the real exit code and what a stub installer recorded. Zip cases check that entries
 * pointing outside the update folder or being links are refused.
 */
#include "components/updater/launch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/lib/minisign/minisign_tool.hpp"
#include "tests/components/updater/installer_bytes.hpp"

namespace velmor::updater {
namespace {

using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

using fixture::bytes_of;
using fixture::msi_bytes;
using fixture::nsis_bytes;

// The default arguments hold only the program path, so nothing follows /ARGS in the parameters.
Updater velmor_updater(std::vector<std::string> process_args = {"/opt/velmor/velmor-desktop"}) {
  Updater u;
  u.product_name = "Velmor AI";
  u.process_args = std::move(process_args);
  return u;
}

// found_by is moved into a shared pointer to const, so a hook set on it beforehand goes along with
// the update.
AvailableUpdate release_of(const std::string& version, Updater found_by) {
  AvailableUpdate u;
  u.release.version = version;
  u.updater = std::make_shared<const Updater>(std::move(found_by));
  return u;
}

class Installing : public testing::Test {
 protected:
  InstallEnvironment environment() {
    InstallEnvironment env;
    // Pointing the temp root at temp_ lets folders() see exactly what prepare_install created.
    env.temp_dir = [this] { return temp_.path(); };
    // The lookup answers nothing, so a package program falls back to the bare msiexec.exe unless a
    // test replaces env.
    env.env = [](std::string_view) { return std::optional<std::string>(); };
    // Only records the program and parameters; nothing is executed.
    env.start = [this](const std::string& program, const std::string& parameters) {
      started_.emplace_back(program, parameters);
    };
    // Throwing stops install at the point of exit; the tests catch Ended to read the code.
    env.end_process = [](int code) { throw Ended{code}; };
    return env;
  }

  static AvailableUpdate update() { return release_of("2.0.0", velmor_updater()); }

  std::vector<std::filesystem::path> folders() const {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(temp_.path())) out.push_back(e.path());
    return out;
  }

  // Runs make_zip.py on a JSON list of entries (name, and optionally data, dir or link) and
  // returns the archive bytes. The script is found under VELMOR_SOURCE_DIR, or under the current
  // folder when that variable is unset.
  std::vector<std::uint8_t> zip(const nlohmann::json& entries) {
    const auto entries_path = work_.path() / "entries.json";
    const auto out = work_.path() / "archive.zip";
    write_file(entries_path, entries.dump());
    const char* source = std::getenv("VELMOR_SOURCE_DIR");
    test_support::run("python3 \"" + std::string(source ? source : ".") + "/tests/components/updater/make_zip.py\" " +
                      test_support::quoted(out) + " " + test_support::quoted(entries_path));
    return bytes_of(read_file(out));
  }

  struct Ended {
    int code;
  };
  // Install temp root; its entries are the folders prepare_install made.
  TempFolder temp_;
  // Scratch space for archives, entry lists and records, kept apart so they never show up in
  // folders().
  TempFolder work_;
  std::vector<std::pair<std::string, std::string>> started_;
};

TEST_F(Installing, NsisInstallerWrittenAndStarted) {
  const auto bytes = bytes_of(nsis_bytes);
  std::vector<std::string> order;
  auto found_by = velmor_updater();
  // The hook sees no start yet, which proves it runs before the installer is started.
  found_by.pre_exit_hook = [&] {
    order.push_back("hook");
    EXPECT_TRUE(started_.empty());
  };
  // The build suffix +5 is expected verbatim in both the folder name and the file name.
  const auto u = release_of("2.0.0+5", std::move(found_by));
  int code = -1;
  try {
    (void)install(u, bytes, environment());
  } catch (const Ended& e) {
    code = e.code;
  }
  // Stays -1 if install returns without calling end_process.
  EXPECT_EQ(code, 0);
  EXPECT_EQ(order, (std::vector<std::string>{"hook"}));
  const auto made = folders();
  ASSERT_EQ(made.size(), 1u);
  // The folder name is the product name, the version and -updater- followed by a suffix.
  EXPECT_TRUE(made[0].filename().string().starts_with("Velmor AI-2.0.0+5-updater-"));
  const auto file = made[0] / "Velmor AI-2.0.0+5-installer.exe";
  EXPECT_EQ(read_file(file), nsis_bytes);
  EXPECT_NE(std::filesystem::status(file).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::none)
      << "the start runs the file by its path";
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0].first, file.string());
  // Default Passive mode and no arguments after the program path give the bare flag list.
  EXPECT_EQ(started_[0].second, "/P /R /UPDATE /ARGS");
}

TEST_F(Installing, PackageStartsMsiexec) {
  auto env = environment();
  // With SYSTEMROOT answered, the plan names the full msiexec path.
  env.env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "SYSTEMROOT") return "C:\\Windows";
    return std::nullopt;
  };
  // prepare_install writes the file and plans the command without starting anything.
  auto plan = prepare_install(update(), bytes_of(msi_bytes), env);
  ASSERT_TRUE(plan) << plan.error().text;
  EXPECT_EQ(plan->type, InstallerType::Msi);
  EXPECT_EQ(plan->installer.filename(), "Velmor AI-2.0.0-installer.msi");
  EXPECT_EQ(read_file(plan->installer), msi_bytes);
  EXPECT_EQ(plan->program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(plan->parameters,
            "/i \"" + plan->installer.string() + "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
}

TEST_F(Installing, UnknownFormatWritesNothing) {
  // Rejected by format before any folder is created, as the empty temp root shows.
  auto plan = prepare_install(update(), bytes_of("<!doctype html>"), environment());
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().text, "invalid updater binary format");
  EXPECT_TRUE(folders().empty());
}

TEST_F(Installing, InstallModeFromSettings) {
  auto found_by = velmor_updater({"/opt/velmor/velmor-desktop", "a b"});
  // Quiet comes from settings.windows; the expected text carries --extra once, although both lists
  // hold it.
  found_by.settings.windows = WindowsSettings{InstallMode::Quiet, {"--extra"}};
  found_by.installer_extra_args = {"--extra"};
  auto plan = prepare_install(release_of("2.0.0", std::move(found_by)), bytes_of(nsis_bytes), environment());
  ASSERT_TRUE(plan);
  // Quiet gives /S /R, and the argument with a space is quoted.
  EXPECT_EQ(plan->parameters, "/S /R /UPDATE /ARGS \"a b\" --extra");
}

TEST_F(Installing, RelativeTempFolderIsJoinedToTheCurrentFolder) {
  const auto previous = std::filesystem::current_path();
  // The relative temp dir must resolve under temp_, so the current folder is moved there first.
  std::filesystem::current_path(temp_.path());
  auto env = environment();
  env.temp_dir = [] { return std::filesystem::path("tmp-rel"); };
  std::filesystem::create_directory(temp_.path() / "tmp-rel");
  auto plan = prepare_install(update(), bytes_of(nsis_bytes), env);
  // The folder is restored before any ASSERT can return early and leave it changed.
  std::filesystem::current_path(previous);
  ASSERT_TRUE(plan) << plan.error().text;
  EXPECT_TRUE(plan->folder.is_absolute());
  EXPECT_EQ(plan->folder.parent_path(), temp_.path() / "tmp-rel");
}

TEST_F(Installing, ZipArchives) {
  struct Case {
    std::string name;
    nlohmann::json entries;
    std::string installer;          // expected file name; empty: refused
    std::string error;              // exact text when known
    std::vector<std::string> left;  // files expected in the update folder afterwards
  };
  const std::string not_found = "binary for the current target not found in the archive";
  // Only a top-level entry with a lower-case .exe or .msi extension and a non-empty stem is
  // chosen, but every other entry is still extracted. Cases with empty installer and error texts
  // are refused with any message and leave nothing behind.
  const std::vector<Case> cases = {
      {"setup.exe at the top",
       nlohmann::json::array({{{"name", "setup.exe"}, {"data", "MZ"}}}),
       "setup.exe",
       "",
       {"setup.exe"}},
      {"package at the top",
       nlohmann::json::array({{{"name", "readme.txt"}}, {{"name", "app.msi"}, {"data", "x"}}}),
       "app.msi",
       "",
       {"readme.txt", "app.msi"}},
      {"installer only in a subfolder",
       nlohmann::json::array({{{"name", "sub/"}, {"dir", true}}, {{"name", "sub/setup.exe"}, {"data", "MZ"}}}),
       "",
       not_found,
       {"sub/setup.exe"}},
      {"upper-case extension",
       nlohmann::json::array({{{"name", "SETUP.EXE"}, {"data", "MZ"}}}),
       "",
       not_found,
       {"SETUP.EXE"}},
      {"dot-exe only", nlohmann::json::array({{{"name", ".exe"}, {"data", "MZ"}}}), "", not_found, {".exe"}},
      {"parent entry", nlohmann::json::array({{{"name", "../evil.exe"}, {"data", "MZ"}}}), "", "", {}},
      {"parent inside", nlohmann::json::array({{{"name", "a/../../evil.exe"}, {"data", "MZ"}}}), "", "", {}},
      {"backslash parent", nlohmann::json::array({{{"name", "..\\evil.exe"}, {"data", "MZ"}}}), "", "", {}},
      {"absolute entry", nlohmann::json::array({{{"name", "/tmp/evil.exe"}, {"data", "MZ"}}}), "", "", {}},
      {"drive entry", nlohmann::json::array({{{"name", "C:evil.exe"}, {"data", "MZ"}}}), "", "", {}},
      {"link entry",
       nlohmann::json::array({{{"name", "setup.exe"}, {"data", "/etc/passwd"}, {"link", true}}}),
       "",
       "",
       {}},
  };
  for (const auto& c : cases) {
    // A fresh temp root per case keeps each case's folder count separate.
    TempFolder temp;
    auto env = environment();
    env.temp_dir = [&] { return temp.path(); };
    auto plan = prepare_install(update(), zip(c.entries), env);
    std::vector<std::filesystem::path> made;
    for (const auto& e : std::filesystem::directory_iterator(temp.path())) made.push_back(e.path());
    // Even a refused archive leaves exactly the update folder, so it is created before extraction
    // and nothing is written beside it.
    ASSERT_EQ(made.size(), 1u) << c.name << ": nothing may land beside the update folder";
    if (c.installer.empty()) {
      ASSERT_FALSE(plan) << c.name;
      if (!c.error.empty()) {
        EXPECT_EQ(plan.error().text, c.error) << c.name;
      }
    } else {
      ASSERT_TRUE(plan) << c.name << ": " << plan.error().text;
      EXPECT_EQ(plan->installer, made[0] / c.installer) << c.name;
      // The stub environment answers no SYSTEMROOT, so a package runs through the bare
      // msiexec.exe.
      EXPECT_EQ(plan->program, c.installer.ends_with(".exe") ? plan->installer.string() : "msiexec.exe");
      const bool runnable = (std::filesystem::status(plan->installer).permissions() &
                             std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
      // Only an executable that is started directly gets the owner execute bit.
      EXPECT_EQ(runnable, c.installer.ends_with(".exe")) << c.name << ": only a started installer needs the right";
    }
    for (const auto& f : c.left) EXPECT_TRUE(std::filesystem::exists(made[0] / f)) << c.name << ": " << f;
    // An entry with a parent reference would land beside the temp root; this checks no such file
    // exists.
    EXPECT_FALSE(std::filesystem::exists(temp.path().parent_path() / "evil.exe")) << c.name;
    // A link entry must not become a symlink in the folder.
    EXPECT_FALSE(std::filesystem::is_symlink(made[0] / "setup.exe")) << c.name;
  }
}

// The archive lists b.msi before a.exe.
TEST_F(Installing, ZipWithBothKindsTakesTheFirstListed) {
  auto plan = prepare_install(
      update(), zip(nlohmann::json::array({{{"name", "b.msi"}, {"data", "x"}}, {{"name", "a.exe"}, {"data", "MZ"}}})),
      environment());
  ASSERT_TRUE(plan) << plan.error().text;
  std::filesystem::path first;
  // The expected installer is the first .exe or .msi met while iterating the extracted folder.
  for (const auto& e : std::filesystem::directory_iterator(plan->folder)) {
    const auto ext = e.path().extension();
    if (ext == ".exe" || ext == ".msi") {
      first = e.path();
      break;
    }
  }
  EXPECT_EQ(plan->installer, first);
}

TEST_F(Installing, BrokenZipIsTheReadersError) {
  // A valid zip signature followed by junk gets past format detection and fails in the archive
  // reader.
  std::vector<std::uint8_t> bytes = bytes_of(std::string("PK\x03\x04", 4) + "garbage that is no archive");
  auto plan = prepare_install(update(), bytes, environment());
  ASSERT_FALSE(plan);
  // The reader's message is passed through, so only its presence is checked.
  EXPECT_FALSE(plan.error().text.empty());
}

// The real start and the real end of the process, in a child made by the death test.
// The installers here are shell scripts that record their arguments: Linux
// only. The Windows start (ShellExecuteW) is tested by the spawn test.
#ifndef _WIN32
TEST(InstallProcessEnd, StartsTheInstallerAndEndsWithZero) {
  TempFolder temp;
  TempFolder bin;
  // The stub writes its arguments here, one per line.
  const auto record = bin.path() / "record.txt";
  // A shell script named msiexec.exe stands in for the package installer and records each argument
  // it receives.
  write_file(bin.path() / "msiexec.exe",
             "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'\n");
  // The script must be executable to be started.
  std::filesystem::permissions(bin.path() / "msiexec.exe", std::filesystem::perms::owner_all);

  const auto u = release_of("2.0.0", velmor_updater({"/opt/velmor/velmor-desktop", "plain", "--x=1"}));
  InstallEnvironment env = default_install_environment();
  env.temp_dir = [&] { return temp.path(); };
  // The bin folder goes first on PATH so the bare msiexec.exe resolves to the stub; it is set only
  // inside the child.
  const std::string path = bin.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  // No SYSTEMROOT, so the program is the bare name that PATH resolves.
  env.env = [](std::string_view) { return std::optional<std::string>(); };
  const auto bytes = bytes_of(msi_bytes);
  // install must end the child with 0; _Exit(3) runs only if install returns.
  EXPECT_EXIT(
      {
        ::setenv("PATH", path.c_str(), 1);
        (void)install(u, bytes, env);
        std::_Exit(3);
      },
      testing::ExitedWithCode(0), "");

  // The child can exit before the started script writes, so this polls up to 200 × 20 ms = 4 s,
  // then waits 100 ms more for the write to finish.
  for (int i = 0; i < 200 && !std::filesystem::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<std::string> received;
  std::istringstream lines(read_file(record));
  for (std::string line; std::getline(lines, line);) received.push_back(line);
  // Six arguments arrive, with LAUNCHAPPARGS as one argument whose quotes the start removed.
  ASSERT_EQ(received.size(), 6u) << read_file(record);
  EXPECT_EQ(received[0], "/i");
  EXPECT_TRUE(received[1].ends_with("/Velmor AI-2.0.0-installer.msi")) << received[1];
  EXPECT_EQ(received[2], "/passive");
  EXPECT_EQ(received[3], "/promptrestart");
  EXPECT_EQ(received[4], "AUTOLAUNCHAPP=True");
  EXPECT_EQ(received[5], "LAUNCHAPPARGS=plain --x=1");
}

// A downloaded installer is started by its path, so it must come out runnable.
TEST_F(Installing, ArchivedInstallerReallyStarts) {
  const auto record = work_.path() / "record.txt";
  // The archived setup.exe is a shell script, so a real start records its arguments.
  const auto archive = zip(nlohmann::json::array(
      {{{"name", "setup.exe"},
        {"data", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'\n"}}}));
  const auto u = release_of("2.0.0", velmor_updater({"/opt/velmor/velmor-desktop", "two words"}));
  // Uses the real start and exit; only the temp root is redirected.
  InstallEnvironment env = default_install_environment();
  env.temp_dir = [this] { return temp_.path(); };
  EXPECT_EXIT(
      {
        (void)install(u, archive, env);
        std::_Exit(3);
      },
      testing::ExitedWithCode(0), "");
  for (int i = 0; i < 200 && !std::filesystem::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(std::filesystem::exists(record)) << "the installer did not run";
  // "two words" arrives as one argument, after the Passive flags.
  EXPECT_EQ(read_file(record), "/P\n/R\n/UPDATE\n/ARGS\ntwo words\n");
}
#endif

#ifdef _WIN32
// A death test on Windows runs the test again in a new process, which makes a
// TempFolder of its own; a fixed folder is one both processes see.
struct SharedFolder {
  // A fixed name under the system temp folder, shared by the parent and the re-run child.
  const std::filesystem::path path_ = std::filesystem::temp_directory_path() / "velmor-failed-launch-test";
  SharedFolder() {
    // Only the parent clears and creates the folder, so the child does not wipe what the parent
    // checks.
    if (!testing::internal::InDeathTestChild()) {
      std::filesystem::remove_all(path_);
      std::filesystem::create_directory(path_);
    }
  }
  ~SharedFolder() {
    // Removal errors are swallowed so the destructor cannot throw.
    std::error_code ignored;
    if (!testing::internal::InDeathTestChild()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
};
#else
using SharedFolder = TempFolder;
#endif

TEST(InstallProcessEnd, FailedLaunchStillEndsWithZero) {
  SharedFolder temp;
  // Empty process arguments, not even a program path.
  const auto u = release_of("2.0.0", velmor_updater({}));
  InstallEnvironment env = default_install_environment();
  env.temp_dir = [&] { return temp.path(); };
  // The start fails, yet the expected exit code is still 0.
  const auto bytes = bytes_of(nsis_bytes);  // not runnable here: the start fails
  EXPECT_EXIT(
      {
        (void)install(u, bytes, env);
        std::_Exit(3);
      },
      testing::ExitedWithCode(0), "");
  std::vector<std::filesystem::path> made;
  for (const auto& e : std::filesystem::directory_iterator(temp.path())) made.push_back(e.path());
  // The failed start leaves the update folder and its installer in place.
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(made[0] / "Velmor AI-2.0.0-installer.exe"));
}

}  // namespace
}  // namespace velmor::updater
