#pragma once

#include <windows.h>

// The run-time lookup of functions that only newer systems have. A test puts
// a lookup in its place that finds nothing, to take the older system's road,
// and records what is asked for.
namespace velmor::platform::win {

using FindFunctionCall = FARPROC(WINAPI*)(HMODULE module, LPCSTR name);

struct LookupCalls {
  FindFunctionCall find_function = ::GetProcAddress;
};

// The calls in use; the system's unless a test replaced them.
LookupCalls& lookup_calls();

}  // namespace velmor::platform::win
