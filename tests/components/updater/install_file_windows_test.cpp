// The installer file as Windows is asked to create it: a new file only
// (CREATE_NEW), shared with no one while it is written, with the
// temporary-file attribute, for reading and writing; and what a failed write
// leaves behind. Each file call is recorded on its way to the system's.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/updater/launch.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "platform/windows/file_calls.hpp"
#include "tests/components/updater/installer_bytes.hpp"
#include "tests/support/probe.hpp"
#include "tests/support/temp_folder.hpp"

namespace velmor::updater {
namespace {

namespace fs = std::filesystem;
using fixture::bytes_of;
using test_support::read_file;
using test_support::TempFolder;

constexpr const char* install_child_flag = "--velmor-install-child";

void write_out(const char* text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::char_traits<char>::length(text)),
              &written, nullptr);
}

// The install step with the system's end of the process, in a child started
// by the test below: the update folder in the folder named second, the start
// of the installer recorded in the C stream (buffered), the C runtime's exit
// handler as the sign of an exit() in place of ExitProcess.
const bool install_child = [] {
  const auto arguments = platform::process_arguments();
  if (arguments.size() < 3 || arguments[1] != install_child_flag) return false;
  std::atexit([] { write_out("exit handler\n"); });
  const fs::path folder = platform::path_from_utf8(arguments[2]);
  InstallEnvironment env = default_install_environment();
  env.temp_dir = [folder] { return folder; };
  env.env = [](std::string_view) { return std::optional<std::string>(); };
  env.start = [](const std::string&, const std::string& parameters) { std::printf("start %s;", parameters.c_str()); };
  Updater found_by;
  found_by.product_name = "Velmor AI";
  found_by.process_args = {"velmor-desktop.exe"};
  found_by.pre_exit_hook = [] { std::printf("hook;"); };
  AvailableUpdate update;
  update.release.version = "2.0.0";
  update.updater = std::make_shared<const Updater>(std::move(found_by));
  const auto error = install(update, bytes_of(fixture::nsis_bytes), env);
  std::printf("returned: %s\n", error.text.c_str());
  std::fflush(stdout);
  std::_Exit(3);
}();

// After the start the process ends at once with exit code 0 through
// ExitProcess: standard output flushed, no exit handler of the C runtime.
TEST(InstallEnd, EndsWithZeroThroughExitProcess) {
  TempFolder temp;
  const auto self = platform::executable_path();
  ASSERT_TRUE(self.has_value());
  const auto outcome = test_support::run_probe(platform::utf8_of_path(*self),
                                               {install_child_flag, platform::utf8_of_path(temp.path())});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.out, "hook;start /P /R /UPDATE /ARGS;");
  std::vector<fs::path> made;
  for (const auto& e : fs::directory_iterator(temp.path())) made.push_back(e.path());
  ASSERT_EQ(made.size(), 1U);
  EXPECT_EQ(read_file(made[0] / "Velmor AI-2.0.0-installer.exe"), fixture::nsis_bytes) << "the installer stays";
}

struct Created {
  fs::path name;
  DWORD access;
  DWORD share;
  DWORD disposition;
  DWORD flags;
};

class InstallerFile : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::win::file_calls();
    created.clear();
    full_disk = false;
    platform::win::file_calls().create_new = [](LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                                DWORD disposition, DWORD flags, HANDLE template_file) -> HANDLE {
      created.push_back({fs::path(name), access, share, disposition, flags});
      return ::CreateFileW(name, access, share, security, disposition, flags, template_file);
    };
    platform::win::file_calls().write = [](HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                                           LPOVERLAPPED overlapped) -> BOOL {
      if (!full_disk) return ::WriteFile(file, data, size, written, overlapped);
      ::WriteFile(file, data, size / 2, written, overlapped);
      ::SetLastError(ERROR_DISK_FULL);
      return FALSE;
    };
  }
  void TearDown() override { platform::win::file_calls() = saved_; }

  InstallEnvironment environment() {
    InstallEnvironment env;
    env.temp_dir = [this] { return temp_.path(); };
    env.env = [](std::string_view) { return std::optional<std::string>(); };
    env.start = [](const std::string&, const std::string&) { FAIL() << "nothing is started here"; };
    env.end_process = [](int) { FAIL() << "the process does not end here"; };
    return env;
  }

  static AvailableUpdate update() {
    Updater found_by;
    found_by.product_name = "Velmor AI";
    found_by.process_args = {"C:\\Program Files\\Velmor AI\\velmor-desktop.exe"};
    AvailableUpdate u;
    u.release.version = "2.0.0";
    u.updater = std::make_shared<const Updater>(std::move(found_by));
    return u;
  }

  std::vector<fs::path> folders() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(temp_.path())) out.push_back(e.path());
    return out;
  }

  static inline std::vector<Created> created;
  static inline bool full_disk = false;
  TempFolder temp_;

 private:
  platform::win::FileCalls saved_;
};

TEST_F(InstallerFile, IsANewTemporaryFileForReadingAndWritingSharedWithNoOne) {
  const struct {
    const std::string& bytes;
    const wchar_t* name;
  } cases[] = {{fixture::nsis_bytes, L"Velmor AI-2.0.0-installer.exe"},
               {fixture::msi_bytes, L"Velmor AI-2.0.0-installer.msi"}};
  for (const auto& c : cases) {
    created.clear();
    const auto plan = prepare_install(update(), bytes_of(c.bytes), environment());
    ASSERT_TRUE(plan.has_value()) << plan.error().text;
    EXPECT_EQ(read_file(plan->installer), c.bytes);
    ASSERT_EQ(created.size(), 1U);
    EXPECT_EQ(created[0].name.filename(), fs::path(c.name));
    EXPECT_EQ(created[0].access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
    EXPECT_EQ(created[0].share, 0U);
    EXPECT_EQ(created[0].disposition, static_cast<DWORD>(CREATE_NEW));
    EXPECT_EQ(created[0].flags, static_cast<DWORD>(FILE_ATTRIBUTE_TEMPORARY));
  }
}

// The half-written installer is deleted at once; its update folder stays.
TEST_F(InstallerFile, AFailedWriteDeletesTheFileAndKeepsTheFolder) {
  full_disk = true;
  const auto plan = prepare_install(update(), bytes_of(fixture::nsis_bytes), environment());
  ASSERT_FALSE(plan.has_value());
  EXPECT_NE(plan.error().text.find("(os error 112)"), std::string::npos) << plan.error().text;
  const auto made = folders();
  ASSERT_EQ(made.size(), 1U);
  EXPECT_TRUE(made[0].filename().native().starts_with(L"Velmor AI-2.0.0-updater-"));
  EXPECT_TRUE(fs::is_empty(made[0]));
}

}  // namespace
}  // namespace velmor::updater
