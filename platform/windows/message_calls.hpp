#pragma once

#include <windows.h>

// The lookup of an error's text. The system's tables always hold valid text,
// so a test puts a recorder in its place to see what is asked, and a broken
// text to reach the fallback.
namespace velmor::platform::win {

using FormatMessageCall = DWORD(WINAPI*)(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id,
                                         LPWSTR buffer, DWORD size, va_list* arguments);

struct MessageCalls {
  FormatMessageCall format_message = ::FormatMessageW;
};

// The calls in use; the system's unless a test replaced them.
MessageCalls& message_calls();

}  // namespace velmor::platform::win
