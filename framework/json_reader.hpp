#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmor::framework {

// The value of a JSON text, exactly as nlohmann::json::parse would read it, or
// nothing where that parse fails. A page call may carry hundreds of megabytes
// of string data: the runs of plain characters are scanned eight bytes at a
// time and copied in one piece, and nesting is followed without recursion.
std::optional<nlohmann::json> read_json(std::string_view text);

}  // namespace velmor::framework
