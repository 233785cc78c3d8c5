#pragma once

#include <windows.h>

// The file calls that Windows refuses where wine does not. A name in a folder
// that may not be looked into, or one that another program holds without
// sharing, refuses the attribute query behind the taken-name test; a folder
// whose access list allows no new files refuses the creation of a new file.
// Wine answers from the Unix file and its permission bits, which root passes
// by, so a test puts a refusing call in its place.
namespace velmor::platform::win {

using FileAttributesCall = DWORD(WINAPI*)(LPCWSTR name);
using CreateFileCall = HANDLE(WINAPI*)(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                       DWORD disposition, DWORD flags, HANDLE template_file);

struct FileCalls {
  FileAttributesCall file_attributes = ::GetFileAttributesW;
  // The creation of a new file: a download, the installer, an unpacked file.
  CreateFileCall create_new = ::CreateFileW;
};

// The calls in use; the system's unless a test replaced them.
FileCalls& file_calls();

}  // namespace velmor::platform::win
