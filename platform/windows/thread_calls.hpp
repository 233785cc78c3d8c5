#pragma once

#include <windows.h>

// The calls that create threads and wait for them. Wine takes the stack size
// as the reservation whatever the flags say and commits it whole, so a test
// puts a recorder in its place to see what Windows would be asked; a wait on a
// live thread's handle never fails by itself, so a test makes it fail.
namespace velmor::platform::win {

using CreateThreadCall = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES security, SIZE_T stack_size,
                                         LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD flags,
                                         LPDWORD thread_id);
using WaitCall = DWORD(WINAPI*)(HANDLE handle, DWORD milliseconds);

struct ThreadCalls {
  CreateThreadCall create_thread = ::CreateThread;
  WaitCall wait_for_object = ::WaitForSingleObject;
};

// The calls in use; the system's unless a test replaced them.
ThreadCalls& thread_calls();

}  // namespace velmor::platform::win
