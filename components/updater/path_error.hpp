#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "platform/path_text.hpp"

namespace velmor::updater {

// "<message> (os error N) at path "<path>"", the text every file step of the install reports.
inline std::string path_error(const std::error_code& ec, const std::filesystem::path& path) {
  return fmt::format("{} (os error {}) at path \"{}\"", ec.message(), ec.value(), platform::utf8_of_path(path));
}

}  // namespace velmor::updater
