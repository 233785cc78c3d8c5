#pragma once

#include <windows.h>

// The file calls that Windows refuses where wine does not. A name in a folder
// that may not be looked into, or one that another program holds without
// sharing, refuses the attribute query behind the taken-name test; a folder
// whose access list allows no new files refuses the creation of a new file.
// Wine answers from the Unix file and its permission bits, which root passes
// by, so a test puts a refusing call in its place, or a recorder.
namespace velmor::platform::win {

using FileAttributesCall = DWORD(WINAPI*)(LPCWSTR name);
using CreateFileCall = HANDLE(WINAPI*)(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                       DWORD disposition, DWORD flags, HANDLE template_file);

using WriteFileCall = BOOL(WINAPI*)(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);
using MoveFileCall = BOOL(WINAPI*)(LPCWSTR from, LPCWSTR to, DWORD flags);
using CreateFolderCall = BOOL(WINAPI*)(LPCWSTR name, LPSECURITY_ATTRIBUTES security);
using ReplaceFileCall = BOOL(WINAPI*)(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                                      LPVOID exclude, LPVOID reserved);
using FlushCall = BOOL(WINAPI*)(HANDLE file);

struct FileCalls {
  FileAttributesCall file_attributes = ::GetFileAttributesW;
  // The creation of a new file: a download, the installer, an unpacked file.
  CreateFileCall create_new = ::CreateFileW;
  // The writes of whole files. A disk does not fill up on cue, so a test
  // makes a write fail to see what is left behind.
  WriteFileCall write = ::WriteFile;
  // The moves onto a name: whether one may overwrite, and whether it is on
  // the disk when it returns, shows only in the flags.
  MoveFileCall move = ::MoveFileExW;
  ReplaceFileCall replace = ::ReplaceFileW;
  // What reaches the disk before a rename: no test can pull the plug.
  FlushCall flush = ::FlushFileBuffers;
  // The creation of a private folder: wine keeps no protected access list,
  // so only the descriptor handed over shows it.
  CreateFolderCall create_private_folder = ::CreateDirectoryW;
};

// The calls in use; the system's unless a test replaced them.
FileCalls& file_calls();

}  // namespace velmor::platform::win
