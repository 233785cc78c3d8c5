// A DLL that says on standard output when the system tells it that the
// process ends: ExitProcess calls every DLL's entry with DLL_PROCESS_DETACH,
// TerminateProcess none.

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) {
    static const char line[] = "detached\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line, sizeof line - 1, &written, nullptr);
  }
  return TRUE;
}
