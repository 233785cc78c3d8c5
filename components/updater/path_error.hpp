#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "platform/path_text.hpp"

namespace velmor::updater {

// "<message> (os error N) at path "<path>"", the text every file step of the install reports.
inline std::string path_error(const std::error_code& ec, const std::filesystem::path& path) {
  return fmt::format("{} (os error {}) at path \"{}\"", ec.message(), ec.value(), platform::utf8_of_path(path));
}

// The same for a platform call's error, whose text is already "<message> (os error N)".
inline std::string path_error(std::string_view os_error, const std::filesystem::path& path) {
  return fmt::format("{} at path \"{}\"", os_error, platform::utf8_of_path(path));
}

}  // namespace velmor::updater
