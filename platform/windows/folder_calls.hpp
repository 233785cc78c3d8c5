#pragma once

#include <windows.h>
#include <shlobj.h>

// The Known Folder lookup. Which folder, whether the system may create it and
// whose it is decide where a file goes; wine shows the folder, but creates no
// folder on cue and has one user, so a test puts a recorder in its place.
namespace velmor::platform::win {

using KnownFolderPathCall = HRESULT(WINAPI*)(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path);

struct FolderCalls {
  KnownFolderPathCall known_folder_path = ::SHGetKnownFolderPath;
};

// The calls in use; the system's unless a test replaced them.
FolderCalls& folder_calls();

}  // namespace velmor::platform::win
