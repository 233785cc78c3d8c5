#include "platform/process.hpp"

#include <windows.h>
#include <shellapi.h>

#include "platform/os_error.hpp"
#include "platform/windows/wide.hpp"

namespace velmor::platform {

Result<std::filesystem::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return fail("cannot determine the program's path: " + os_error_text(last_os_error()));
    // A cut-short name fills the whole buffer.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return fail("cannot determine the program's path: it is too long");
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::string> process_arguments() {
  // The command line the process was started with, split as every Windows
  // program's start-up code splits it.
  int count = 0;
  LPWSTR* raw = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (raw == nullptr) return arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(wide::to_utf8(raw[i]));
  ::LocalFree(raw);
  return arguments;
}

}  // namespace velmor::platform
