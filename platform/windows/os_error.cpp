/*
 * Turns a Windows error code into text. message_of asks the system's message tables for the code,
 * using ntdll's table for codes with the NT facility bit set, and trims the trailing line break.
 * os_error_text appends the number, and os_error_debug_text wraps the escaped message with the
 * code and a portable kind from kind_of. The lookup goes through message_calls(), so a test can
 * replace it, and a failed lookup or invalid UTF-16 falls back to a fixed text naming the code.
 */
#include "platform/os_error.hpp"

#include <windows.h>

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/windows/message_calls.hpp"
#include "platform/windows/wide.hpp"

namespace velmor::platform {
namespace win {

// One instance for the process, built on first use; a test that changes its member reroutes every
// lookup after that.
MessageCalls& message_calls() {
  static MessageCalls calls;
  return calls;
}

}  // namespace win

namespace {

constexpr DWORD nt_facility_bit = 0x10000000;

// The system's text for `code`, trailing white space (its line break) removed.
std::string message_of(int code) {
  auto value = static_cast<DWORD>(code);
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE source = nullptr;
  // A code with this bit set is looked up in ntdll's table with the bit cleared; if ntdll is not
  // found, the system table gets the code unchanged.
  if ((value & nt_facility_bit) != 0) {
    source = ::GetModuleHandleW(L"NTDLL.DLL");
    if (source != nullptr) {
      flags = FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS;
      value &= ~nt_facility_bit;
    }
  }
  wchar_t buffer[2048];
  // Language 0 lets the system choose; the size counts wide characters, and a text longer than
  // 2048 makes the call return 0 and take the fallback.
  DWORD length = win::message_calls().format_message(flags, source, value, 0, buffer, 2048, nullptr);
  // GetLastError here still holds the failure of the message call itself, so nothing may run
  // between the two.
  if (length == 0) return fmt::format("OS Error {} (FormatMessageW() returned error {})", code, ::GetLastError());
  // System texts end in "\r\n", so a length of 20 ending that way becomes 18.
  while (length > 0 && (buffer[length - 1] == L' ' || buffer[length - 1] == L'\t' || buffer[length - 1] == L'\r' ||
                        buffer[length - 1] == L'\n')) {
    --length;
  }
  auto text = wide::to_utf8_strict(std::wstring_view(buffer, length));
  if (!text) return fmt::format("OS Error {} (FormatMessageW() returned invalid UTF-16)", code);
  return *text;
}

// The kinds that portable callers tell apart; every other code is Uncategorized.
std::string_view kind_of(int code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD: return "PermissionDenied";
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return "AlreadyExists";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "NotFound";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return "BrokenPipe";
    case ERROR_DIR_NOT_EMPTY: return "DirectoryNotEmpty";
    case ERROR_DIRECTORY: return "NotADirectory";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "StorageFull";
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_NAME: return "InvalidFilename";
    case ERROR_INVALID_PARAMETER: return "InvalidInput";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return "OutOfMemory";
    case ERROR_NOT_SAME_DEVICE: return "CrossesDevices";
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_NOT_SUPPORTED: return "Unsupported";
    case ERROR_OPERATION_ABORTED: return "Interrupted";
    case ERROR_SEM_TIMEOUT:
    case WAIT_TIMEOUT:
    case ERROR_TIMEOUT: return "TimedOut";
    case ERROR_WRITE_PROTECT: return "ReadOnlyFilesystem";
    case ERROR_BUSY: return "ResourceBusy";
    case ERROR_CANT_RESOLVE_FILENAME: return "FilesystemLoop";
    case ERROR_TOO_MANY_LINKS: return "TooManyLinks";
    case ERROR_FILE_TOO_LARGE: return "FileTooLarge";
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return "NotFound";
    case ERROR_INVALID_HANDLE: return "InvalidInput";
    default: return "Uncategorized";
  }
}

}  // namespace

std::string os_error_text(int code) { return fmt::format("{} (os error {})", message_of(code), code); }

std::string os_error_debug_text(int code) {
  std::string quoted;
  // Only quotes and backslashes are escaped, so the message cannot end the surrounding quotes
  // early: He said "x" becomes He said \"x\".
  for (char c : message_of(code)) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return fmt::format("Os {{ code: {}, kind: {}, message: \"{}\" }}", code, kind_of(code), quoted);
}

int last_os_error() { return static_cast<int>(::GetLastError()); }

}  // namespace velmor::platform
