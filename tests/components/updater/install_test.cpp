/*
 * Tests the updater's install step in stages: picking the installer format from the leading bytes,
 * two argument-quoting rules, building the installer's program and parameters, naming the update
 * folder and file, and creating that folder with a random suffix and retries. It also covers the
 * whole preparation and install run against an InstallEnvironment whose temp folder, environment
 * lookup, start and process end are all replaced. In the Installing fixture, start only records
 * the call and end_process throws Ended, so install unwinds back into the test instead of ending
 * it. The EXPECT_EXIT tests let the real start and end run in a child process. A shell script then
 * stands in for the installer and writes the arguments it received to a record file, which the
 * parent reads.
 */
#include "components/updater/install.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/lib/minisign/minisign_tool.hpp"

namespace velmor::updater {
namespace {

using testing_tools::read_text;
using testing_tools::TempDir;
using testing_tools::write_bytes;

// Each char is copied into a byte, so a NUL inside the string is kept as long as the string itself
// was built with an explicit length.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The explicit length of 4 keeps the trailing \x00. Built from the pointer alone, the string would
// stop before that byte and hold only 3.
const std::string nsis_bytes = std::string("MZ\x90\x00", 4) + "installer";
// These are the eight leading bytes that detect_format maps to Msi, followed by text. The case
// list below shows that seven of them are not enough.
const std::string msi_bytes = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "package";

// A case with nullopt means detection must fail with the fixed message. Bare "MZ" already counts
// as Nsis, while "M" alone, lower-case "mz", an empty input and a three-byte "PK\x03" are all
// refused.
TEST(InstallFormat, ByFirstBytes) {
  struct Case {
    std::string bytes;
    std::optional<BinaryFormat> format;
  };
  const std::vector<Case> cases = {
      {std::string("PK\x03\x04", 4), BinaryFormat::Zip},
      {std::string("PK\x05\x06rest", 8), BinaryFormat::Zip},
      {std::string("PK\x07\x08", 4), BinaryFormat::Zip},
      {std::string("PK00PK\x03\x04", 8), BinaryFormat::Zip},
      {std::string("PK\x03", 3), std::nullopt},
      {"MZ", BinaryFormat::Nsis},
      {nsis_bytes, BinaryFormat::Nsis},
      {msi_bytes, BinaryFormat::Msi},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt},
      {"M", std::nullopt},
      {"", std::nullopt},
      {"<!doctype html><html></html>", std::nullopt},
      {"mz lower case", std::nullopt},
  };
  for (const auto& c : cases) {
    auto format = detect_format(bytes_of(c.bytes));
    if (c.format) {
      ASSERT_TRUE(format) << c.bytes;
      EXPECT_EQ(*format, *c.format);
    } else {
      ASSERT_FALSE(format) << c.bytes;
      EXPECT_EQ(format.error().text, "invalid updater binary format");
    }
  }
}

// Rule A wraps an argument in double quotes when it is empty, has whitespace, or has a slash. A
// backslash elsewhere does not trigger quotes, as "C:\dir\" shows. Example: a"b turned into a\"b
// becomes a\\\"b, because the backslashes before a quote are doubled and the quote itself gets one
// more.
TEST(InstallQuoting, RuleA) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"--path=/tmp/x", "\"--path=/tmp/x\""},
      {"C:\\Program Files\\Velmor", "\"C:\\Program Files\\Velmor\""},
      {"C:\\dir\\", "C:\\dir\\"},
      {"a b\\", "\"a b\\\\\""},
      {"say\"hi\"", "say\\\"hi\\\""},
      {"a\\\"b", "a\\\\\\\"b"},
      {"x \"y\"", "\"x \\\"y\\\"\""},
      {"\xff", "\xEF\xBF\xBD"},
      {"a\xff b", "\"a\xEF\xBF\xBD b\""},
      {"a\xE2\x82 b", "\"a\xEF\xBF\xBD b\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quote_rule_a(in), out) << in;
}

// Rule B wraps in doubled quotes ("") instead, and each embedded quote becomes four quotes. For an
// argument starting with '-' and holding '=', only the part after the first '=' is wrapped. For
// example, -x=a=b c becomes -x=""a=b c"", while a=b c is wrapped whole.
TEST(InstallQuoting, RuleB) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\"\"\""},
      {"plain", "plain"},
      {"-flag", "-flag"},
      {"--name=John", "--name=John"},
      {"--name=John Doe", "--name=\"\"John Doe\"\""},
      {"a b", "\"\"a b\"\""},
      {"a=b c", "\"\"a=b c\"\""},
      {"say\"hi\"", "\"\"say\"\"\"\"hi\"\"\"\"\"\""},
      {"-x=a=b c", "-x=\"\"a=b c\"\""},
      {"\xff b", "\"\"\xEF\xBF\xBD b\"\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quote_rule_b(in), out) << in;
}

// NSIS parameters are the mode switches (/P /R, /S /R, or none for BasicUi), then /UPDATE /ARGS,
// then every process argument after the first, quoted by rule A, then the extras unquoted. MSI
// parameters are /i with the quoted package, the mode switch, /promptrestart and the extras. After
// those come AUTOLAUNCHAPP=True and one LAUNCHAPPARGS value that joins the rule-B-quoted arguments
// inside a single pair of quotes. An empty process_args list gives the same result as a list
// holding only the program.
TEST(InstallCommandLine, ModesAndKinds) {
  const std::filesystem::path package = "/tmp/Velmor AI-2.0.0-updater-abcdef/Velmor AI-2.0.0-installer.msi";
  const std::filesystem::path exe = "/tmp/Velmor AI-2.0.0-updater-abcdef/Velmor AI-2.0.0-installer.exe";
  const std::vector<std::string> no_args = {"/opt/velmor/velmor-desktop"};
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
  // Plain double quotes are expected around the package path because it contains a space.
  const std::string quoted_package = "\"" + package.string() + "\"";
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
    // The MSI cases are built with the package path and the NSIS cases with the exe path, matching
    // what each installer kind is given.
    const auto& path = c.type == InstallerType::Msi ? package : exe;
    EXPECT_EQ(join_parameters(installer_arguments(c.type, c.mode, path, c.process_args, c.extra)), c.expected);
  }
}

// NSIS runs the installer file itself. MSI runs msiexec.exe from SYSTEMROOT\System32 only when
// SYSTEMROOT is set and is valid UTF-8; otherwise the bare name msiexec.exe is returned.
TEST(InstallCommandLine, Program) {
  const std::filesystem::path exe = "/tmp/u/Velmor AI-2.0.0-installer.exe";
  auto env_with = [](std::optional<std::string> root) {
    return EnvLookup([root](std::string_view name) -> std::optional<std::string> {
      if (name == "SYSTEMROOT") return root;
      return std::nullopt;
    });
  };
  EXPECT_EQ(installer_program(InstallerType::Nsis, exe, env_with("C:\\Windows")), exe.string());
  EXPECT_EQ(installer_program(InstallerType::Msi, "/x.msi", env_with("C:\\Windows")), "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(installer_program(InstallerType::Msi, "/x.msi", env_with(std::nullopt)), "msiexec.exe");
  EXPECT_EQ(installer_program(InstallerType::Msi, "/x.msi", env_with("C:\\Win\xff")), "msiexec.exe");
}

// The version goes into both names verbatim, including '+' and pre-release parts. The folder
// prefix ends in "-updater-" so the random characters can follow it, and the file extension comes
// from the installer type.
TEST(InstallNames, FolderAndFile) {
  struct Case {
    std::string version;
    InstallerType type;
    std::string prefix;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"2.0.0", InstallerType::Nsis, "Velmor AI-2.0.0-updater-", "Velmor AI-2.0.0-installer.exe"},
      {"2.0.0+5", InstallerType::Nsis, "Velmor AI-2.0.0+5-updater-", "Velmor AI-2.0.0+5-installer.exe"},
      {"2.0.0-beta.1+build.5", InstallerType::Msi, "Velmor AI-2.0.0-beta.1+build.5-updater-",
       "Velmor AI-2.0.0-beta.1+build.5-installer.msi"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update_folder_prefix("Velmor AI", c.version), c.prefix);
    EXPECT_EQ(installer_file_name("Velmor AI", c.version, c.type), c.file);
  }
}

// All three calls share one base folder. The set of names reaching three proves that every call
// picked a different random suffix.
TEST(UpdateFolder, CreatedWithSixRandomCharacters) {
  TempDir base;
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto folder = create_update_folder(base.path(), "Velmor AI-2.0.0-updater-", default_folder_naming());
    ASSERT_TRUE(folder) << folder.error().text;
    EXPECT_TRUE(std::filesystem::is_directory(*folder));
    EXPECT_EQ(folder->parent_path(), base.path());
    const std::string name = folder->filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex("Velmor AI-2\\.0\\.0-updater-[A-Za-z0-9]{6}"))) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 3u);
}

// make_directory reports "taken" (false) for the first `taken` calls and true afterwards, while
// the thread seed stays fixed at 7. The expectations show that up to two taken names cause no OS
// reseed, and three or more cause exactly one. When all folder_attempts names are taken, the
// function fails after exactly that many calls.
TEST(UpdateFolder, AttemptsAndReseed) {
  struct Case {
    std::uint32_t taken;  // names found taken before one is free
    bool succeeds;
    int os_seeds;
  };
  const std::vector<Case> cases = {
      {0, true, 0}, {2, true, 0}, {3, true, 1}, {10, true, 1}, {folder_attempts, false, 1},
  };
  for (const auto& c : cases) {
    std::uint32_t calls = 0;
    int os_seeds = 0;
    std::set<std::string> tried;
    FolderNaming naming;
    naming.thread_seed = [] { return 7u; };
    naming.os_seed = [&] {
      ++os_seeds;
      return 99u;
    };
    naming.make_directory = [&](const std::filesystem::path& p) -> Result<bool> {
      tried.insert(p.filename().string());
      // The post-increment numbers the calls from 0. With taken = 3, calls 0, 1 and 2 return false
      // and call 3 succeeds, which makes taken + 1 = 4 calls.
      return calls++ >= c.taken;
    };
    auto folder = create_update_folder("/base", "p-", naming);
    EXPECT_EQ(folder.has_value(), c.succeeds) << c.taken;
    EXPECT_EQ(os_seeds, c.os_seeds) << c.taken;
    EXPECT_EQ(calls, c.succeeds ? c.taken + 1 : folder_attempts) << c.taken;
    if (!c.succeeds) {
      EXPECT_EQ(folder.error().text, "too many temporary files exist");
    }
    if (c.taken >= 10) {
      // Even with a fixed thread seed, ten or more attempts must produce at least ten distinct
      // names.
      EXPECT_GT(tried.size(), 9u);  // names differ from attempt to attempt
    }
  }

  // Any other failure ends the attempts at once.
  FolderNaming failing = default_folder_naming();
  int calls = 0;
  failing.make_directory = [&](const std::filesystem::path&) -> Result<bool> {
    ++calls;
    // An error Result, unlike false, ends the attempts after the first call. Its text is passed
    // through unchanged.
    return fail("Permission denied (os error 13)");
  };
  auto denied = create_update_folder("/base", "p-", failing);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().text, "Permission denied (os error 13)");
  EXPECT_EQ(calls, 1);
}

// On the first call, a regular file is written where the folder would go, and only then is the
// real make_directory called. That call must report the name as taken, so a second name is tried
// and seen ends at 2.
TEST(UpdateFolder, ExistingFileNameCountsAsTaken) {
  TempDir base;
  int seen = 0;
  FolderNaming naming = default_folder_naming();
  auto real = naming.make_directory;
  naming.thread_seed = [] { return 1u; };
  naming.make_directory = [&](const std::filesystem::path& p) -> Result<bool> {
    if (seen++ == 0) write_bytes(p, "a file in the way");
    return real(p);
  };
  auto folder = create_update_folder(base.path(), "x-", naming);
  ASSERT_TRUE(folder) << folder.error().text;
  EXPECT_EQ(seen, 2);
}

// temp_ receives the update folders, and work_ holds the zip scratch files. Keeping them apart
// means folders() sees only what the install step made.
class Installing : public testing::Test {
 protected:
  InstallEnvironment environment() {
    InstallEnvironment env;
    env.temp_dir = [this] { return temp_.path(); };
    env.env = [](std::string_view) { return std::optional<std::string>(); };
    env.start = [this](const std::string& program, const std::string& parameters) {
      started_.emplace_back(program, parameters);
    };
    // Throwing here stops install at the point where the process would end, and the test reads the
    // exit code from the caught Ended.
    env.end_process = [](int code) { throw Ended{code}; };
    return env;
  }

  // process_args holds only the program path, so by default no arguments are forwarded to the
  // installer.
  static AvailableUpdate update(const std::string& version = "2.0.0") {
    AvailableUpdate u;
    u.version = version;
    u.product_name = "Velmor AI";
    u.process_args = {"/opt/velmor/velmor-desktop"};
    return u;
  }

  std::vector<std::filesystem::path> folders() const {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(temp_.path())) out.push_back(e.path());
    return out;
  }

  // The archive is built by make_zip.py, found under VELMOR_SOURCE_DIR or else the current folder.
  // The entries JSON uses the keys name, data, dir and link, and the archive is read back as
  // bytes.
  std::vector<std::uint8_t> zip(const nlohmann::json& entries) {
    const auto entries_path = work_.path() / "entries.json";
    const auto out = work_.path() / "archive.zip";
    write_bytes(entries_path, entries.dump());
    const char* source = std::getenv("VELMOR_SOURCE_DIR");
    testing_tools::run("python3 \"" + std::string(source ? source : ".") + "/tests/components/updater/make_zip.py\" " +
                       testing_tools::quoted(out) + " " + testing_tools::quoted(entries_path));
    return bytes_of(read_text(out));
  }

  struct Ended {
    int code;
  };
  TempDir temp_;
  TempDir work_;
  std::vector<std::pair<std::string, std::string>> started_;
};

TEST_F(Installing, NsisInstallerWrittenAndStarted) {
  const auto bytes = bytes_of(nsis_bytes);
  std::vector<std::string> order;
  auto u = update("2.0.0+5");
  // The hook sees started_ still empty, which shows it runs before the installer is started.
  u.pre_exit_hook = [&] {
    order.push_back("hook");
    EXPECT_TRUE(started_.empty());
  };
  // If install returned instead of ending the process, code would stay at -1 and the check below
  // would fail.
  int code = -1;
  try {
    (void)install(u, bytes, environment());
  } catch (const Ended& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 0);
  EXPECT_EQ(order, (std::vector<std::string>{"hook"}));
  const auto made = folders();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0].filename().string().starts_with("Velmor AI-2.0.0+5-updater-"));
  const auto file = made[0] / "Velmor AI-2.0.0+5-installer.exe";
  EXPECT_EQ(read_text(file), nsis_bytes);
  // The owner-execute bit has to be set because start launches the file directly by its path.
  EXPECT_NE(std::filesystem::status(file).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::none)
      << "the start runs the file by its path";
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0].first, file.string());
  EXPECT_EQ(started_[0].second, "/P /R /UPDATE /ARGS");
}

TEST_F(Installing, PackageStartsMsiexec) {
  auto env = environment();
  env.env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "SYSTEMROOT") return "C:\\Windows";
    return std::nullopt;
  };
  auto plan = prepare_install(update(), bytes_of(msi_bytes), env);
  ASSERT_TRUE(plan) << plan.error().text;
  EXPECT_EQ(plan->type, InstallerType::Msi);
  EXPECT_EQ(plan->installer.filename(), "Velmor AI-2.0.0-installer.msi");
  EXPECT_EQ(read_text(plan->installer), msi_bytes);
  // SYSTEMROOT is supplied only here, so the program is the full System32 path.
  EXPECT_EQ(plan->program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(plan->parameters, "/i \"" + plan->installer.string() +
                                  "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
}

TEST_F(Installing, UnknownFormatWritesNothing) {
  // A format that is not recognized fails before any update folder is created.
  auto plan = prepare_install(update(), bytes_of("<!doctype html>"), environment());
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().text, "invalid updater binary format");
  EXPECT_TRUE(folders().empty());
}

TEST_F(Installing, InstallModeFromSettings) {
  auto u = update();
  // --extra appears once in the expected parameters even though it is given both in the settings
  // and in installer_extra_args.
  u.settings.windows = WindowsSettings{InstallMode::Quiet, {"--extra"}};
  u.installer_extra_args = {"--extra"};
  u.process_args = {"/opt/velmor/velmor-desktop", "a b"};
  auto plan = prepare_install(u, bytes_of(nsis_bytes), environment());
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->parameters, "/S /R /UPDATE /ARGS \"a b\" --extra");
}

TEST_F(Installing, RelativeTempFolderIsJoinedToTheCurrentFolder) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(temp_.path());
  auto env = environment();
  env.temp_dir = [] { return std::filesystem::path("tmp-rel"); };
  std::filesystem::create_directory(temp_.path() / "tmp-rel");
  auto plan = prepare_install(update(), bytes_of(nsis_bytes), env);
  // The current folder is restored before any ASSERT, so a failure cannot leave later tests
  // running in temp_.
  std::filesystem::current_path(previous);
  ASSERT_TRUE(plan) << plan.error().text;
  EXPECT_TRUE(plan->folder.is_absolute());
  EXPECT_EQ(plan->folder.parent_path(), temp_.path() / "tmp-rel");
}

TEST_F(Installing, ZipArchives) {
  struct Case {
    std::string name;
    nlohmann::json entries;
    std::string installer;  // expected file name; empty: refused
    std::string error;      // exact text when known
    std::vector<std::string> left;  // files expected in the update folder afterwards
  };
  const std::string not_found = "binary for the current target not found in the archive";
  const std::vector<Case> cases = {
      {"setup.exe at the top", nlohmann::json::array({{{"name", "setup.exe"}, {"data", "MZ"}}}), "setup.exe", "",
       {"setup.exe"}},
      {"package at the top", nlohmann::json::array({{{"name", "readme.txt"}}, {{"name", "app.msi"}, {"data", "x"}}}),
       "app.msi", "", {"readme.txt", "app.msi"}},
      {"installer only in a subfolder",
       nlohmann::json::array({{{"name", "sub/"}, {"dir", true}}, {{"name", "sub/setup.exe"}, {"data", "MZ"}}}), "",
       not_found, {"sub/setup.exe"}},
      {"upper-case extension", nlohmann::json::array({{{"name", "SETUP.EXE"}, {"data", "MZ"}}}), "", not_found,
       {"SETUP.EXE"}},
      {"dot-exe only", nlohmann::json::array({{{"name", ".exe"}, {"data", "MZ"}}}), "", not_found, {".exe"}},
      {"parent entry", nlohmann::json::array({{{"name", "../evil.exe"}, {"data", "MZ"}}}), "", "", {}},
      {"parent inside", nlohmann::json::array({{{"name", "a/../../evil.exe"}, {"data", "MZ"}}}), "", "", {}},
      {"backslash parent", nlohmann::json::array({{{"name", "..\\evil.exe"}, {"data", "MZ"}}}), "", "", {}},
      {"absolute entry", nlohmann::json::array({{{"name", "/tmp/evil.exe"}, {"data", "MZ"}}}), "", "", {}},
      {"drive entry", nlohmann::json::array({{{"name", "C:evil.exe"}, {"data", "MZ"}}}), "", "", {}},
      {"link entry", nlohmann::json::array({{{"name", "setup.exe"}, {"data", "/etc/passwd"}, {"link", true}}}), "", "",
       {}},
  };
  for (const auto& c : cases) {
    // Each case gets its own temp folder, so made counts only what this case produced.
    TempDir temp;
    auto env = environment();
    env.temp_dir = [&] { return temp.path(); };
    auto plan = prepare_install(update(), zip(c.entries), env);
    std::vector<std::filesystem::path> made;
    for (const auto& e : std::filesystem::directory_iterator(temp.path())) made.push_back(e.path());
    ASSERT_EQ(made.size(), 1u) << c.name << ": nothing may land beside the update folder";
    if (c.installer.empty()) {
      ASSERT_FALSE(plan) << c.name;
      if (!c.error.empty()) {
        EXPECT_EQ(plan.error().text, c.error) << c.name;
      }
    } else {
      ASSERT_TRUE(plan) << c.name << ": " << plan.error().text;
      EXPECT_EQ(plan->installer, made[0] / c.installer) << c.name;
      // The environment returns no SYSTEMROOT, so an MSI program falls back to the bare
      // msiexec.exe.
      EXPECT_EQ(plan->program, c.installer.ends_with(".exe") ? plan->installer.string() : "msiexec.exe");
      const bool runnable = (std::filesystem::status(plan->installer).permissions() &
                             std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
      EXPECT_EQ(runnable, c.installer.ends_with(".exe")) << c.name << ": only a started installer needs the right";
    }
    for (const auto& f : c.left) EXPECT_TRUE(std::filesystem::exists(made[0] / f)) << c.name << ": " << f;
    EXPECT_FALSE(std::filesystem::exists(temp.path().parent_path() / "evil.exe")) << c.name;
    EXPECT_FALSE(std::filesystem::is_symlink(made[0] / "setup.exe")) << c.name;
  }
}

// The expected installer is the first .exe or .msi met while iterating the extracted folder.
TEST_F(Installing, ZipWithBothKindsTakesTheFirstListed) {
  auto plan = prepare_install(update(), zip(nlohmann::json::array({{{"name", "b.msi"}, {"data", "x"}},
                                                                   {{"name", "a.exe"}, {"data", "MZ"}}})),
                              environment());
  ASSERT_TRUE(plan) << plan.error().text;
  std::filesystem::path first;
  for (const auto& e : std::filesystem::directory_iterator(plan->folder)) {
    const auto ext = e.path().extension();
    if (ext == ".exe" || ext == ".msi") {
      first = e.path();
      break;
    }
  }
  EXPECT_EQ(plan->installer, first);
}

// Only a non-empty message is required, because its text comes from the archive reader.
TEST_F(Installing, BrokenZipIsTheReadersError) {
  std::vector<std::uint8_t> bytes = bytes_of(std::string("PK\x03\x04", 4) + "garbage that is no archive");
  auto plan = prepare_install(update(), bytes, environment());
  ASSERT_FALSE(plan);
  EXPECT_FALSE(plan.error().text.empty());
}

// The real start and the real end of the process, in a child made by the death test.
TEST(InstallProcessEnd, StartsTheInstallerAndEndsWithZero) {
  TempDir temp;
  TempDir bin;
  const auto record = bin.path() / "record.txt";
  // The script writes each argument it receives on its own line, so splitting can be checked
  // argument by argument.
  write_bytes(bin.path() / "msiexec.exe",
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'\n");
  std::filesystem::permissions(bin.path() / "msiexec.exe", std::filesystem::perms::owner_all);

  AvailableUpdate u;
  u.version = "2.0.0";
  u.product_name = "Velmor AI";
  u.process_args = {"/opt/velmor/velmor-desktop", "plain", "--x=1"};
  InstallEnvironment env = default_install_environment();
  env.temp_dir = [&] { return temp.path(); };
  // The bin folder goes first on PATH. setenv runs inside the EXPECT_EXIT child, so the bare
  // msiexec.exe resolves to the script there and the parent's PATH is left alone.
  const std::string path = bin.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  env.env = [](std::string_view) { return std::optional<std::string>(); };
  const auto bytes = bytes_of(msi_bytes);
  EXPECT_EXIT(
      {
        ::setenv("PATH", path.c_str(), 1);
        (void)install(u, bytes, env);
        std::_Exit(3);
      },
      testing::ExitedWithCode(0), "");

  // The loop waits up to 200 × 20 ms = 4 s for the record to appear. The shell redirect creates
  // the file before printf fills it, hence the extra 100 ms.
  for (int i = 0; i < 200 && !std::filesystem::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<std::string> received;
  std::istringstream lines(read_text(record));
  for (std::string line; std::getline(lines, line);) received.push_back(line);
  ASSERT_EQ(received.size(), 6u) << read_text(record);
  EXPECT_EQ(received[0], "/i");
  EXPECT_TRUE(received[1].ends_with("/Velmor AI-2.0.0-installer.msi")) << received[1];
  EXPECT_EQ(received[2], "/passive");
  EXPECT_EQ(received[3], "/promptrestart");
  EXPECT_EQ(received[4], "AUTOLAUNCHAPP=True");
  // Six lines arrive. LAUNCHAPPARGS comes through as one argument, with its space kept inside.
  EXPECT_EQ(received[5], "LAUNCHAPPARGS=plain --x=1");
}

// A downloaded installer is started by its path, so it must come out runnable.
TEST_F(Installing, ArchivedInstallerReallyStarts) {
  const auto record = work_.path() / "record.txt";
  // The archived setup.exe is a script, so it runs only if extraction gave it the execute right.
  const auto archive = zip(nlohmann::json::array(
      {{{"name", "setup.exe"},
        {"data", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'\n"}}}));
  auto u = update();
  u.process_args = {"/opt/velmor/velmor-desktop", "two words"};
  InstallEnvironment env = default_install_environment();
  env.temp_dir = [this] { return temp_.path(); };
  EXPECT_EXIT(
      {
        (void)install(u, archive, env);
        std::_Exit(3);
      },
      testing::ExitedWithCode(0), "");
  for (int i = 0; i < 200 && !std::filesystem::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(std::filesystem::exists(record)) << "the installer did not run";
  // "two words" arrives as a single argument because rule A quoted it.
  EXPECT_EQ(read_text(record), "/P\n/R\n/UPDATE\n/ARGS\ntwo words\n");
}

TEST(InstallProcessEnd, FailedLaunchStillEndsWithZero) {
  TempDir temp;
  AvailableUpdate u;
  u.version = "2.0.0";
  u.product_name = "Velmor AI";
  InstallEnvironment env = default_install_environment();
  env.temp_dir = [&] { return temp.path(); };
  // The child still exits with 0 after the failed start, and the written installer stays in its
  // update folder.
  const auto bytes = bytes_of(nsis_bytes);  // not runnable here: the start fails
  EXPECT_EXIT(
      {
        (void)install(u, bytes, env);
        std::_Exit(3);
      },
      testing::ExitedWithCode(0), "");
  std::vector<std::filesystem::path> made;
  for (const auto& e : std::filesystem::directory_iterator(temp.path())) made.push_back(e.path());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(made[0] / "Velmor AI-2.0.0-installer.exe"));
}

}  // namespace
}  // namespace velmor::updater
