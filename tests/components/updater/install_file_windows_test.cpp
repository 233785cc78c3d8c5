// The installer file as Windows is asked to create it: a new file only
// (CREATE_NEW), shared with no one while it is written, with the
// temporary-file attribute, for reading and writing; and what a failed write
// leaves behind. Each file call is recorded on its way to the system's.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/updater/launch.hpp"
#include "platform/windows/file_calls.hpp"
#include "tests/components/updater/installer_bytes.hpp"
#include "tests/support/temp_folder.hpp"

namespace velmor::updater {
namespace {

namespace fs = std::filesystem;
using fixture::bytes_of;
using test_support::read_file;
using test_support::TempFolder;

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
