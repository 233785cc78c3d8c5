#pragma once

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

// The shell calls behind opening, revealing and the missing-runtime dialog.
// Each hands the desktop to another program or to the user, so a test puts
// recorders in their place to see what would be asked.
namespace velmor::platform::win {

using ExecuteCall = BOOL (*)(SHELLEXECUTEINFOW* info);
using SelectCall = HRESULT (*)(PCIDLIST_ABSOLUTE folder, UINT count, PCUITEMID_CHILD_ARRAY items, DWORD flags);
using MessageBoxCall = int (*)(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

struct ShellCalls {
  ExecuteCall execute = ::ShellExecuteExW;
  SelectCall open_folder_and_select = ::SHOpenFolderAndSelectItems;
  MessageBoxCall message_box = ::MessageBoxW;
};

// The calls in use; the system's unless a test replaced them.
ShellCalls& shell_calls();

}  // namespace velmor::platform::win
