#pragma once

#include <windows.h>

// The system's cryptographic random source, ProcessPrng of
// bcryptprimitives.dll. Its bytes cannot be told from any others, so a test
// puts a source of known bytes in its place to see where they go.
namespace velmor::platform::win {

using ProcessPrngCall = BOOL(WINAPI*)(PBYTE data, SIZE_T size);

struct RandomCalls {
  // Null where the system has no ProcessPrng (before Windows 8; wine 8).
  ProcessPrngCall process_prng = nullptr;
};

// The calls in use: the system's, looked up once, unless a test replaced them.
RandomCalls& random_calls();

}  // namespace velmor::platform::win
