// What the Windows desktop calls ask of the shell: the calls themselves are
// replaced by recorders, since each would hand the desktop to another program.

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/os_error.hpp"
#include "platform/runtime_missing.hpp"
#include "platform/windows/shell_calls.hpp"
#include "platform/windows/wide.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/windows.hpp"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;
using test_support::utf8_path;

// One call caught by record_execute. A null string is kept as nullopt, so a missing verb can be
// told apart from an empty one. com records whether COM was ready on the thread at the moment of
// the call.
struct Executed {
  ULONG mask;
  HWND owner;
  std::optional<std::wstring> verb, file, parameters, folder;
  int show;
  bool com;
};
// One call caught by record_select. The folder and each item are turned back into file system
// paths, so that tests can compare them with fs::equivalent.
struct Selected {
  fs::path folder;
  std::vector<fs::path> items;
  bool com;
  DWORD flags;
};

// Whether COM is set up on the calling thread, in the apartment the shell
// wants: a second initialisation then only counts up (S_FALSE).
bool com_ready() {
  // A success here adds a reference of its own, so it is released at once and the check leaves the
  // thread as it found it. S_OK means COM was not set up before. Any failure, such as a thread
  // already in another apartment, also gives false.
  const HRESULT again = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (SUCCEEDED(again)) ::CoUninitialize();
  return again == S_FALSE;
}
// One message box call, with its text and caption copied into strings.
struct Shown {
  HWND owner;
  std::wstring text, caption;
  UINT type;
};

// A null pointer gives nullopt; anything else is copied into the string.
std::optional<std::wstring> text_of(LPCWSTR text) { return text ? std::optional<std::wstring>(text) : std::nullopt; }

// The buffer holds MAX_PATH characters. If the ID list has no file system path, the result is an
// empty path, and the fs::equivalent checks that follow then fail.
fs::path path_of(PCIDLIST_ABSOLUTE list) {
  wchar_t buffer[MAX_PATH] = {};
  return ::SHGetPathFromIDListW(list, buffer) ? fs::path(buffer) : fs::path();
}

// Recorders in place of the shell; each answers success unless told otherwise.
class ShellRecorder : public ::testing::Test {
 protected:
  // The recorders are plain function pointers with no object, so what they record lives in static
  // fields. Those fields are cleared here for each test, and both failure settings go back to
  // success.
  void SetUp() override {
    saved_ = win::shell_calls();
    executed.clear();
    selected.clear();
    shown.clear();
    execute_error = 0;
    select_result = S_OK;
    // The table is swapped only after it has been saved, so TearDown can put the real calls back.
    win::shell_calls() = {
        .execute = &record_execute, .open_folder_and_select = &record_select, .message_box = &record_message};
  }
  void TearDown() override { win::shell_calls() = saved_; }

  // The call is recorded before success or failure is decided. On failure the last error is set to
  // execute_error, so the caller builds its error text from that code.
  static BOOL record_execute(SHELLEXECUTEINFOW* info) {
    executed.push_back({info->fMask, info->hwnd, text_of(info->lpVerb), text_of(info->lpFile),
                        text_of(info->lpParameters), text_of(info->lpDirectory), info->nShow, com_ready()});
    if (execute_error == 0) return TRUE;
    ::SetLastError(execute_error);
    return FALSE;
  }
  static HRESULT record_select(PCIDLIST_ABSOLUTE folder, UINT count, PCUITEMID_CHILD_ARRAY items, DWORD flags) {
    Selected call{path_of(folder), {}, com_ready(), flags};
    for (UINT i = 0; i < count; ++i) {
      // Each item is relative to the folder, so it is joined to the folder's list to get a whole
      // path; the joined copy is freed once it has been converted.
      PIDLIST_ABSOLUTE whole = ::ILCombine(folder, items[i]);
      call.items.push_back(path_of(whole));
      ::ILFree(whole);
    }
    selected.push_back(call);
    return select_result;
  }
  static int record_message(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    shown.push_back({owner, text, caption, type});
    // MB_OK offers only one button, so IDOK is the only answer the caller could get.
    return IDOK;
  }

  static inline std::vector<Executed> executed;
  static inline std::vector<Selected> selected;
  static inline std::vector<Shown> shown;
  static inline DWORD execute_error = 0;
  static inline HRESULT select_result = S_OK;

 private:
  win::ShellCalls saved_;
};

// Three addresses are tried: one with a query and a fragment, a mailto address, and one holding
// non-ASCII UTF-8 bytes. Each must reach the shell as the same text made wide, with nothing added.
TEST_F(ShellRecorder, AnAddressGoesToItsDefaultHandlerAsItIs) {
  for (const std::string address : {"https://example.com/a?b=c#d", "mailto:someone@example.com",
                                    "https://b\xC3\xBC"
                                    "cher.example/caf\xC3\xA9"}) {
    // Cleared for each address, so executed[0] is always this address's own call.
    executed.clear();
    ASSERT_TRUE(open_with_default_handler(address).has_value()) << address;
    ASSERT_EQ(executed.size(), 1U) << address;
    const Executed& call = executed[0];
    EXPECT_EQ(call.file, utf8_path(address).native()) << address;
    EXPECT_EQ(call.verb, std::nullopt) << "the handler's default verb";
    EXPECT_EQ(call.owner, nullptr);
    EXPECT_EQ(call.parameters, std::nullopt);
    EXPECT_EQ(call.folder, std::nullopt);
    EXPECT_EQ(call.show, SW_SHOWNORMAL);
    EXPECT_EQ(call.mask, 0U) << "no flags";
    EXPECT_TRUE(call.com) << "COM is set up for the shell";
  }
}

TEST_F(ShellRecorder, RefusedAddressesNeverReachTheShell) {
  // The length of 11 keeps the embedded NUL in the string. The next line uses the byte 0xFF, which
  // can start no UTF-8 sequence.
  EXPECT_EQ(open_with_default_handler(std::string("https://a\0b", 11)).error().text, wide::nul_in_name);
  EXPECT_FALSE(open_with_default_handler("https://\xFF.example/").has_value());
  EXPECT_TRUE(executed.empty());
}

TEST_F(ShellRecorder, TheShellsFailureIsItsErrorText) {
  // ERROR_NO_ASSOCIATION is given through the last error, and the expected text is what
  // os_error_text makes of the same code.
  execute_error = ERROR_NO_ASSOCIATION;
  const auto opened = open_with_default_handler("velmor-unknown-scheme:x");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text, os_error_text(ERROR_NO_ASSOCIATION));
}

TEST_F(ShellRecorder, RevealSelectsTheOneFileInItsFolder) {
  TempFolder dir;
  // A name with non-ASCII UTF-8 bytes, a space and parentheses, written and then looked up through
  // the same utf8_path conversion.
  dir.write("r\xC3\xA9sum\xC3\xA9 (2).pdf", "x");
  const fs::path file = dir.path() / utf8_path("r\xC3\xA9sum\xC3\xA9 (2).pdf");
  ASSERT_TRUE(reveal_in_folder(file).has_value());
  ASSERT_EQ(selected.size(), 1U);
  EXPECT_TRUE(fs::equivalent(selected[0].folder, dir.path())) << selected[0].folder;
  ASSERT_EQ(selected[0].items.size(), 1U);
  EXPECT_TRUE(fs::equivalent(selected[0].items[0], file)) << selected[0].items[0];
  EXPECT_TRUE(selected[0].com) << "COM is set up for the shell";
  EXPECT_EQ(selected[0].flags, 0U) << "selected only: not OFASI_EDIT (rename), not OFASI_OPENDESKTOP";
  // com_ready gives false again after the call, so reveal_in_folder took down the COM it had set
  // up.
  EXPECT_FALSE(com_ready()) << "and taken down again";
  EXPECT_TRUE(executed.empty());
}

TEST_F(ShellRecorder, ARelativePathIsTakenFromTheCurrentFolder) {
  TempFolder dir;
  dir.write("a.txt", "x");
  const fs::path before = fs::current_path();
  // The old folder is restored before any ASSERT can return. Otherwise the process would be left
  // inside a folder that TempFolder removes.
  fs::current_path(dir.path());
  const auto revealed = reveal_in_folder("a.txt");
  fs::current_path(before);
  ASSERT_TRUE(revealed.has_value());
  ASSERT_EQ(selected.size(), 1U);
  ASSERT_EQ(selected[0].items.size(), 1U);
  EXPECT_TRUE(fs::equivalent(selected[0].items[0], dir.path() / "a.txt"));
}

TEST_F(ShellRecorder, WhenExplorerRefusesTheFolderIsOpened) {
  TempFolder dir;
  dir.write("a.txt", "x");
  // When the selection fails, reveal_in_folder still reports success. It falls back to opening the
  // folder itself with the default verb, with COM set up.
  select_result = E_FAIL;
  ASSERT_TRUE(reveal_in_folder(dir.path() / "a.txt").has_value());
  ASSERT_EQ(executed.size(), 1U);
  EXPECT_EQ(executed[0].file, dir.path().native());
  EXPECT_EQ(executed[0].verb, std::nullopt);
  EXPECT_TRUE(executed[0].com);
}

TEST_F(ShellRecorder, TheMissingRuntimeDialogIsOneErrorBoxWithOk) {
  show_missing_runtime_message();
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].owner, nullptr);
  // The text is the UTF-8 message made wide, and the box has no owner window.
  EXPECT_EQ(shown[0].text, utf8_path(missing_runtime_message()).native());
  EXPECT_EQ(shown[0].caption, L"Missing Dependency: WebView2 Runtime");
  EXPECT_EQ(shown[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
}

// The real shell, where it opens nothing: a file that is not there. On a
// desktop the shell tells the user in a dialog of its own, which waits for a
// click; wine, with no desktop here, can show none and reports that instead.
TEST(Shell, AMissingFileIsAFailure) {
  // Outside that environment the test is skipped, because no one would be there to close the
  // dialog.
  if (!test_support::running_under_wine()) GTEST_SKIP() << "the shell's dialog would wait for a click";
  TempFolder dir;
  const auto opened = open_with_default_handler(test_support::utf8_text(dir.path() / "missing.txt"));
  EXPECT_FALSE(opened.has_value());
}

}  // namespace
}  // namespace velmor::platform
