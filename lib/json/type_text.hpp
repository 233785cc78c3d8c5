#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmor::json {

// How argument and settings errors name the value they found:
// "null", "boolean `true`", "integer `7`", "floating point `2.5`",
// "string \"x\"", "sequence", "map".
std::string describe_value(const nlohmann::json &value);

// "invalid type: {found}, expected {expected}", `found` by describe_value.
std::string invalid_type_text(const nlohmann::json &value, std::string_view expected);

// "invalid args `key` for command `command`: cause", the page-visible form of
// every argument error.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view cause);

}  // namespace velmor::json
