// The shell's "open" on Windows: the test program is started again through it,
// with a child mode as its first parameter, and records what it received.

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/exit.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"
#include "platform/windows/shell_calls.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/windows.hpp"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

// Writes the arguments after the mode, one per line in brackets, to the file
// named first; by a rename, so that the file appears whole.
const bool child_mode = [] {
  const auto arguments = process_arguments();
  if (arguments.size() < 3 || arguments[1] != "--velmor-record") return false;
  std::string text;
  for (std::size_t i = 3; i < arguments.size(); ++i) text += "[" + arguments[i] + "]\n";
  const fs::path record = path_from_utf8(arguments[2]);
  const fs::path partial = path_from_utf8(arguments[2] + ".partial");
  test_support::write_file(partial, text);
  ::MoveFileExW(partial.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING);
  end_process_now(0);
}();

// The started program runs on its own; its record is awaited without a time
// limit of the test's own (ctest's time-out ends a test that never gets one).
// The record appears by the child's move, whose handle has DELETE access
// until the move is done: an open that does not share deletion fails then
// with a sharing violation (the C runtime's fopen shares reading and writing
// only), so the record is opened sharing all three.
std::string wait_for(const fs::path& file) {
  for (;;) {
    const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      std::string text;
      char buffer[4096];
      DWORD got = 0;
      while (::ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
      ::CloseHandle(handle);
      return text;
    }
    const DWORD error = ::GetLastError();
    EXPECT_TRUE(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) << "error " << error;
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

TEST(StartProgram, ReceivesTheParametersAsTheProgramSplitsThem) {
  TempFolder dir;
  const fs::path record = dir.path() /
                          "r\xC3\xA9"
                          "cord.txt";
  const std::string parameters = "--velmor-record " + quoted(utf8_of_path(record)) +
                                 " /P /R /UPDATE /ARGS \"a b\" \"\" x\\\"y \xC3\xBCn\xC3\xAF";
  ASSERT_TRUE(start_program(utf8_of_path(executable_path().value()), parameters));
  EXPECT_EQ(wait_for(record), "[/P]\n[/R]\n[/UPDATE]\n[/ARGS]\n[a b]\n[]\n[x\"y]\n[\xC3\xBCn\xC3\xAF]\n");
  // What split_windows_arguments gives for the same text.
  const auto split = split_windows_arguments(parameters);
  ASSERT_EQ(split.size(), 10U);
  EXPECT_EQ(split[6], "a b");
  EXPECT_EQ(split[8], "x\"y");
}

// Whether COM is set up on the calling thread, in the apartment the shell
// wants: a second initialisation then only counts up (S_FALSE).
bool com_ready() {
  const HRESULT again = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (SUCCEEDED(again)) ::CoUninitialize();
  return again == S_FALSE;
}

struct Call {
  ULONG mask = 0;
  HWND owner = nullptr;
  std::optional<std::wstring> verb, file, parameters, folder;
  int show = -1;
  bool com = false;
};

std::optional<std::wstring> text_of(LPCWSTR text) { return text ? std::optional<std::wstring>(text) : std::nullopt; }

// The call the shell is given, recorded in place of the shell.
class ShellRecorder : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = win::shell_calls();
    calls.clear();
    win::shell_calls().execute = [](SHELLEXECUTEINFOW* info) -> BOOL {
      calls.push_back({info->fMask, info->hwnd, text_of(info->lpVerb), text_of(info->lpFile),
                       text_of(info->lpParameters), text_of(info->lpDirectory), info->nShow, com_ready()});
      return TRUE;
    };
  }
  void TearDown() override { win::shell_calls() = saved_; }

  static inline std::vector<Call> calls;

 private:
  win::ShellCalls saved_;
};

TEST_F(ShellRecorder, TheInstallerIsOpenedShownWithItsParameters) {
  struct Case {
    std::string program, parameters;
    std::optional<std::wstring> given_parameters;
  };
  const Case cases[] = {
      {"C:\\Users\\u\\AppData\\Local\\Temp\\Velmor AI-2.0.0-updater-a1B2c3\\Velmor AI-2.0.0-installer.exe",
       "/P /R /UPDATE /ARGS", L"/P /R /UPDATE /ARGS"},
      {"C:\\Windows\\System32\\msiexec.exe", "/i \"C:\\t\\Velmor AI.msi\" /passive",
       L"/i \"C:\\t\\Velmor AI.msi\" /passive"},
      {"r\xC3\xA9sum\xC3\xA9.exe", "", std::nullopt},
  };
  for (const Case& c : cases) {
    calls.clear();
    // On a thread of its own, where nothing else has set COM up.
    std::thread([&] { ASSERT_TRUE(start_program(c.program, c.parameters).has_value()) << c.program; }).join();
    ASSERT_EQ(calls.size(), 1U) << c.program;
    const Call& call = calls[0];
    EXPECT_EQ(call.verb, L"open");
    EXPECT_EQ(call.file, test_support::utf8_path(c.program).native());
    EXPECT_EQ(call.parameters, c.given_parameters);
    EXPECT_EQ(call.folder, std::nullopt) << "the installer inherits the current folder";
    EXPECT_EQ(call.owner, nullptr);
    EXPECT_EQ(call.mask, static_cast<ULONG>(SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI));
    EXPECT_EQ(call.show, SW_SHOW);
    EXPECT_TRUE(call.com) << "COM is set up for the shell";
  }
}

TEST(StartProgram, RefusesWhatCannotCrossIntoTheSystem) {
  const auto with_nul = start_program(std::string("a\0b.exe", 7), "");
  ASSERT_FALSE(with_nul.has_value());
  EXPECT_EQ(with_nul.error().text, "strings passed to WinAPI cannot contain NULs");
  const auto nul_parameter = start_program("cmd.exe", std::string("/c\0x", 4));
  ASSERT_FALSE(nul_parameter.has_value());
  EXPECT_EQ(nul_parameter.error().text, "strings passed to WinAPI cannot contain NULs");
}

TEST(StartProgram, MissingProgramIsTheSystemsError) {
  TempFolder dir;
  const auto started = start_program(utf8_of_path(dir.path() / "no-such-installer.exe"), "/S");
  ASSERT_FALSE(started.has_value());
  EXPECT_TRUE(started.error().text.ends_with("(os error 2)")) << started.error().text;
}

}  // namespace
}  // namespace velmor::platform
