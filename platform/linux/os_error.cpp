/*
 * Turns errno-style codes into text in two forms: a plain one with the system message and the
 * code, and a debug one that adds a portable kind name and escapes the message for quoting. Both
 * forms get the message through message_of, using a buffer on their own stack.
 */
#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace velmor::platform {
namespace {

// The result may point into `buffer`, so the caller must finish reading it before the buffer goes
// out of scope.
const char* message_of(int code, char (&buffer)[256]) {
  // GNU strerror_r may return a static text instead of filling the buffer.
  return ::strerror_r(code, buffer, sizeof buffer);
}

// The kinds that portable callers tell apart; every other code is Uncategorized.
std::string_view kind_of(int code) {
  // EACCES and EPERM share one kind, and zero or any unlisted code falls to the default.
  switch (code) {
    case E2BIG: return "ArgumentListTooLong";
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case EBUSY: return "ResourceBusy";
    case ECONNABORTED: return "ConnectionAborted";
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    case EDEADLK: return "Deadlock";
    case EDQUOT: return "FilesystemQuotaExceeded";
    case EEXIST: return "AlreadyExists";
    case EFBIG: return "FileTooLarge";
    case EHOSTUNREACH: return "HostUnreachable";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case EISDIR: return "IsADirectory";
    case ELOOP: return "FilesystemLoop";
    case ENOENT: return "NotFound";
    case ENOMEM: return "OutOfMemory";
    case ENOSPC: return "StorageFull";
    case ENOSYS: return "Unsupported";
    case EMLINK: return "TooManyLinks";
    case ENAMETOOLONG: return "InvalidFilename";
    case ENETDOWN: return "NetworkDown";
    case ENETUNREACH: return "NetworkUnreachable";
    case ENOTCONN: return "NotConnected";
    case ENOTDIR: return "NotADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case EPIPE: return "BrokenPipe";
    case EROFS: return "ReadOnlyFilesystem";
    case ESPIPE: return "NotSeekable";
    case ESTALE: return "StaleNetworkFileHandle";
    case ETIMEDOUT: return "TimedOut";
    case ETXTBSY: return "ExecutableFileBusy";
    case EXDEV: return "CrossesDevices";
    case EINPROGRESS: return "InProgress";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EAGAIN: return "WouldBlock";
    default: return "Uncategorized";
  }
}

}  // namespace

std::string os_error_text(int code) {
  char buffer[256];
  // For ENOENT this gives "No such file or directory (os error 2)".
  return fmt::format("{} (os error {})", message_of(code, buffer), code);
}

std::string os_error_debug_text(int code) {
  char buffer[256];
  std::string quoted;
  // A backslash goes before each quote or backslash so the message stays one quoted field; for
  // example, a message containing "x" comes out as \"x\".
  for (const char* p = message_of(code, buffer); *p != '\0'; ++p) {
    if (*p == '"' || *p == '\\') quoted += '\\';
    quoted += *p;
  }
  // The doubled braces are fmt's literal braces, so the text starts with "Os { code: ".
  return fmt::format("Os {{ code: {}, kind: {}, message: \"{}\" }}", code, kind_of(code), quoted);
}

// This must be read right after the failing call, since a later library call may overwrite errno.
int last_os_error() { return errno; }

}  // namespace velmor::platform
