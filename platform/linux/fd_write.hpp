#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "platform/os_error.hpp"

namespace velmor::platform::linux_fd {

// Owns a file descriptor; close() reports what the destructor would swallow.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // A failing close can mean the data never reached the disk (NFS, quota).
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// What write_all returns when the system takes no more bytes yet reports no error.
inline constexpr int write_stalled = -1;

// Writes every byte, resuming interrupted and partial writes. Returns 0, the
// errno of the failing write, or write_stalled.
inline int write_all(int fd, const void* data, std::size_t size) {
  const auto* next = static_cast<const std::byte*>(data);
  while (size > 0) {
    // Linux writes at most about 2 GiB at once.
    const std::size_t chunk = size < (std::size_t{1} << 30) ? size : (std::size_t{1} << 30);
    const ssize_t written = ::write(fd, next, chunk);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return write_stalled;
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

inline std::string write_error_text(int code) {
  return code == write_stalled ? std::string("failed to write whole buffer") : os_error_text(code);
}

// The C calls would stop at a NUL and name a different file.
inline bool has_nul(const std::string& native) { return native.find('\0') != std::string::npos; }

}  // namespace velmor::platform::linux_fd
