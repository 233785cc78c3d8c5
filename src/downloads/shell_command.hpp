#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/error.hpp"

namespace velmor::downloads {

inline constexpr std::string_view save_download_command = "save_download";

// What a page call carries: a JSON value, or raw bytes (an ArrayBuffer).
using CallArguments = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// The text of one required string argument `key` of `command`, or the
// page-visible failure text "invalid args `key` for command `command`: cause".
// The second form moves the text out of `args` instead of copying it.
Result<std::string> string_argument(const CallArguments& args, std::string_view command, std::string_view key);
Result<std::string> string_argument(CallArguments&& args, std::string_view command, std::string_view key);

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
