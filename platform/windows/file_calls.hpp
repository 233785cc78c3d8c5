#pragma once

#include <windows.h>

// The attribute query behind the taken-name test. A name in a folder that may
// not be looked into, or one that another program holds without sharing,
// refuses it on Windows; wine answers from the Unix file either way, so a test
// puts a refusing query in its place.
namespace velmor::platform::win {

using FileAttributesCall = DWORD(WINAPI*)(LPCWSTR name);

struct FileCalls {
  FileAttributesCall file_attributes = ::GetFileAttributesW;
};

// The calls in use; the system's unless a test replaced them.
FileCalls& file_calls();

}  // namespace velmor::platform::win
