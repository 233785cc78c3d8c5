#pragma once

#include <filesystem>
#include <string_view>

#include "lib/core/error.hpp"

namespace velmor::platform {

// Hands `address` to the user's default handler for its kind (the default
// browser for http: and https:, the mail program for mailto:, the file manager
// for a folder) and does not wait for it. The error carries the system's text.
Result<void> open_with_default_handler(std::string_view address);

// Shows `path` selected in its folder in the user's file manager. When no file
// manager takes the request, the containing folder is opened with its default
// handler instead. A relative path is taken from the current folder.
Result<void> reveal_in_folder(const std::filesystem::path& path);

}  // namespace velmor::platform
