#pragma once

#include <windows.h>

// The call that creates threads. Wine takes the stack size as the reservation
// whatever the flags say and commits it whole, so a test puts a recorder in
// its place to see what Windows would be asked.
namespace velmor::platform::win {

using CreateThreadCall = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES security, SIZE_T stack_size,
                                         LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD flags,
                                         LPDWORD thread_id);

struct ThreadCalls {
  CreateThreadCall create_thread = ::CreateThread;
};

// The calls in use; the system's unless a test replaced them.
ThreadCalls& thread_calls();

}  // namespace velmor::platform::win
