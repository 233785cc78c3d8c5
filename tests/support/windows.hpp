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

}  // namespace velmor::test_support
