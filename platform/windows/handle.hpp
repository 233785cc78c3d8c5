#pragma once

#include <windows.h>

#include <filesystem>
#include <span>
#include <string>
#include <utility>

#include "lib/core/error.hpp"
#include "platform/os_error.hpp"
#include "platform/windows/api_path.hpp"
#include "platform/windows/file_calls.hpp"
#include "platform/windows/wide.hpp"

namespace velmor::platform::win {

// Owns a file handle; close() reports what the destructor would swallow.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  int close() {
    const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    return ::CloseHandle(handle) ? 0 : static_cast<int>(::GetLastError());
  }

 private:
  HANDLE handle_;
};

// What write_all returns when the system takes no more bytes yet reports no error.
inline constexpr int write_stalled = -1;

// Writes every byte: WriteFile takes at most a DWORD's worth at once.
inline int write_all(HANDLE file, const void* data, std::size_t size) {
  const auto* next = static_cast<const std::byte*>(data);
  while (size > 0) {
    const DWORD chunk = size < (std::size_t{1} << 30) ? static_cast<DWORD>(size) : DWORD{1} << 30;
    DWORD written = 0;
    if (!file_calls().write(file, next, chunk, &written, nullptr)) return static_cast<int>(::GetLastError());
    if (written == 0) return write_stalled;
    next += written;
    size -= written;
  }
  return 0;
}

inline std::string write_error_text(int code) {
  return code == write_stalled ? std::string("failed to write whole buffer") : os_error_text(code);
}

// The name under which `path` goes to the file calls (api_path.hpp).
inline Result<std::wstring> native_name(const std::filesystem::path& path) { return api_path(path); }

}  // namespace velmor::platform::win
