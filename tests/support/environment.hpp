#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "tests/support/temp_folder.hpp"
#endif

namespace velmor::test_support {

// Sets and unsets variables of this process's environment; each one is put
// back as it was before its first change when this object goes.
class EnvironmentOverride {
 public:
  EnvironmentOverride() = default;
  ~EnvironmentOverride() {
    for (const auto& [name, value] : saved_) put(name, value);
  }
  EnvironmentOverride(const EnvironmentOverride&) = delete;
  EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

  void set(const std::string& name, const std::string& value) {
    remember(name);
    put(name, value);
  }
  void unset(const std::string& name) {
    remember(name);
    put(name, std::nullopt);
  }

 private:
  void remember(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* value = std::getenv(name.c_str());
    saved_.emplace(name, value ? std::optional<std::string>(value) : std::nullopt);
  }

  static void put(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // The C runtime keeps a copy of its own, which getenv reads; the system's
    // block is what Windows API calls (GetTempPathW) read. Both change.
    const std::wstring wide_name = utf8_path(name).native();
    const std::wstring wide_value = value ? utf8_path(*value).native() : std::wstring();
    ::SetEnvironmentVariableW(wide_name.c_str(), value ? wide_value.c_str() : nullptr);
    ::_wputenv_s(wide_name.c_str(), wide_value.c_str());
#else
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
#endif
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace velmor::test_support
