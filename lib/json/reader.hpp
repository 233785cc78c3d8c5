#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmor::json {

// The value of a JSON text as nlohmann::json::parse reads it (the same values
// of the same types, and nothing where that parse fails), with one difference:
// the whole text is the input. nlohmann takes a NUL byte where a token may
// start for the end of its input and ignores what follows, so "1\0x" is 1 to
// it; here that text is refused.
// A page call may carry hundreds of megabytes of string data: the runs of
// plain characters are scanned eight bytes at a time and copied in one piece,
// and nesting is followed without recursion.
std::optional<nlohmann::json> read_json(std::string_view text);

}  // namespace velmor::json
