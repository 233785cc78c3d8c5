#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace velmor::test_support {

// Wine answers some calls differently from Windows; a test that meets such a
// difference says so and asserts what Windows does only on Windows itself.
inline bool running_under_wine() {
#ifdef _WIN32
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// The build number of the Windows the test runs on, as the kernel reports it
// (RtlGetVersion: GetVersionExW answers what the manifest lets it). Windows 11
// starts at 22000; wine reports the version it is set to imitate.
inline unsigned long windows_build() {
#ifdef _WIN32
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  auto get = ntdll != nullptr
                 ? reinterpret_cast<GetVersion>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
                 : nullptr;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (get == nullptr || get(&info) != 0) return 0;
  return info.dwBuildNumber;
#else
  return 0;
#endif
}

inline constexpr unsigned long windows_11_build = 22000;

}  // namespace velmor::test_support
