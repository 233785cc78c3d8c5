#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/error.hpp"

namespace velmor::json {

// What a page call carries: a JSON value, or raw bytes (an ArrayBuffer).
using CallArguments = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// The text of the required string argument `key` of `command`, or the
// page-visible failure: "invalid args `key` for command `command`: " and the
// cause (raw bytes, no object with a member `key`, or a member that is no
// string).
Result<std::string> required_string(const CallArguments &args, std::string_view command, std::string_view key);
// The same, moving the text out of `args`: a page's file content can be
// hundreds of MB.
Result<std::string> take_required_string(CallArguments &args, std::string_view command, std::string_view key);

}  // namespace velmor::json
