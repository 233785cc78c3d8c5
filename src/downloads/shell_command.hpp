#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/core/error.hpp"
#include "lib/json/arguments.hpp"

namespace velmor::downloads {

inline constexpr std::string_view save_download_command = "save_download";

using CallArguments = json::CallArguments;

using SaveDownload = std::function<Result<std::string>(std::string name, std::string data)>;

// The shell's command table: absent when `command` is not in it (the call is
// not answered); otherwise the answer: the saved path, or the failure text.
// `name` is taken before `data`, and `save` runs only when both are strings.
std::optional<Result<std::string>> dispatch_shell_command(std::string_view command, const CallArguments& args,
                                                          const SaveDownload& save);
// The same, taking the argument texts out of `args` without copying them.
std::optional<Result<std::string>> dispatch_shell_command(std::string_view command, CallArguments&& args,
                                                          const SaveDownload& save);

}  // namespace velmor::downloads
