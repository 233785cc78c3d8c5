#include "platform/environment.hpp"

#include <windows.h>

#include "platform/windows/wide.hpp"

namespace velmor::platform {

std::optional<std::string> environment_variable(std::string_view name) {
  auto key = wide::name_from_utf8(name);
  if (!key || key->empty()) return std::nullopt;
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(key->c_str(), value.data(), static_cast<DWORD>(value.size()));
    // An empty value also gives 0; only the error tells it from a missing one.
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // Too small a buffer: the length asked for counts the terminating NUL.
    if (length >= value.size()) {
      value.resize(length);
      continue;
    }
    value.resize(length);
    return wide::to_utf8_strict(value);
  }
}

}  // namespace velmor::platform
