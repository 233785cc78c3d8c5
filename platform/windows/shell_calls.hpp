#pragma once

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

// The shell calls behind opening, revealing and the missing-runtime dialog.
// Each hands the desktop to another program or to the user, so a test puts
// recorders in their place to see what would be asked.
namespace velmor::platform::win {

struct ShellCalls {
  BOOL (*execute)(SHELLEXECUTEINFOW* info) = ::ShellExecuteExW;
  HRESULT (*open_folder_and_select)
  (PCIDLIST_ABSOLUTE folder, UINT count, PCUITEMID_CHILD_ARRAY items, DWORD flags) = ::SHOpenFolderAndSelectItems;
  int (*message_box)(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) = ::MessageBoxW;
};

// The calls in use; the system's unless a test replaced them.
ShellCalls& shell_calls();

}  // namespace velmor::platform::win
