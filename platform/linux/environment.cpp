/*
 * Returns a copy of an environment variable's value, or nothing when the variable is unset.
 */
#include "platform/environment.hpp"

#include <cstdlib>

namespace velmor::platform {

std::optional<std::string> environment_variable(std::string_view name) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace velmor::platform
