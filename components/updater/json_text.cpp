/*
 * Formats the text for a JSON value of the wrong type, naming what was found and what was
 * expected.
 */
#include "components/updater/json_text.hpp"

#include <fmt/format.h>

namespace velmor::updater {

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  std::string found;
  switch (value.type()) {
    case nlohmann::json::value_t::null: found = "null"; break;
    case nlohmann::json::value_t::boolean: found = fmt::format("boolean `{}`", value.get<bool>()); break;
    case nlohmann::json::value_t::number_integer:
    // Signed and unsigned numbers both read as integer.
    case nlohmann::json::value_t::number_unsigned: found = fmt::format("integer `{}`", value.dump()); break;
    case nlohmann::json::value_t::number_float: found = fmt::format("floating point `{}`", value.dump()); break;
    // The dump replaces invalid UTF-8 instead of throwing, and it keeps the string's JSON quotes.
    case nlohmann::json::value_t::string: found = fmt::format("string {}", value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)); break;
    case nlohmann::json::value_t::array: found = "sequence"; break;
    case nlohmann::json::value_t::object: found = "map"; break;
    // Remaining kinds, such as binary, are named just value.
    default: found = "value"; break;
  }
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

}  // namespace velmor::updater
