#include "platform/folders.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <string>

#include "platform/windows/folder_calls.hpp"
#include "platform/windows/lookup_calls.hpp"

namespace velmor::platform {
namespace win {

FolderCalls& folder_calls() {
  static FolderCalls calls;
  return calls;
}

}  // namespace win

namespace {

// Flags 0: an absent folder is a failure, and none is created. No token: the
// current user's. The buffer is the caller's to free whether the call
// succeeded or not; the path is taken as the system gives it.
std::optional<std::filesystem::path> shell_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  const HRESULT result = win::folder_calls().known_folder_path(id, KF_FLAG_DEFAULT, nullptr, &raw);
  std::optional<std::filesystem::path> folder;
  if (result == S_OK && raw != nullptr) folder = std::filesystem::path(raw);
  ::CoTaskMemFree(raw);
  return folder;
}

using TempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);

// GetTempPath2W gives SYSTEM its own folder; older systems lack it.
TempPathFunction temp_path_function() {
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  FARPROC found = kernel != nullptr ? win::lookup_calls().find_function(kernel, "GetTempPath2W") : nullptr;
  return found != nullptr ? reinterpret_cast<TempPathFunction>(reinterpret_cast<void*>(found)) : &::GetTempPathW;
}

}  // namespace

std::optional<std::filesystem::path> known_folder(KnownFolder which) {
  switch (which) {
    case KnownFolder::Downloads: return shell_folder(FOLDERID_Downloads);
    case KnownFolder::Profile: return shell_folder(FOLDERID_Profile);
    case KnownFolder::RoamingAppData: return shell_folder(FOLDERID_RoamingAppData);
    case KnownFolder::LocalAppData: return shell_folder(FOLDERID_LocalAppData);
  }
  return std::nullopt;
}

std::filesystem::path temp_dir() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = temp_path_function()(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return {};
  return std::filesystem::path(std::wstring(buffer, length));
}

}  // namespace velmor::platform
