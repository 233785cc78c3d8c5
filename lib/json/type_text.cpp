/*
 * Builds the error texts for arguments and settings. describe_value names a JSON value by its kind
 * and, for scalars, by its content; the two format functions wrap that name or a cause in fixed
 * sentences.
 */
#include "lib/json/type_text.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "lib/core/utf8.hpp"

namespace velmor::json {

std::string describe_value(const nlohmann::json &value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: {
      // Shortest text that reads back as the same double, kept recognisably
      // a floating-point number.
      std::string text = fmt::format("{}", value.get<double>());
      // fmt prints a whole double without a point, so 2.0 comes out as "2" and gets ".0". "1e+20"
      // has an exponent, and "inf" and "nan" contain an "n", so none of them get the suffix.
      if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
      return fmt::format("floating point `{}`", text);
    }
    case nlohmann::json::value_t::array:
    // Binary values are named the same way as arrays.
    case nlohmann::json::value_t::binary: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::string:
      // Repaired first: dumping ill-formed UTF-8 would throw.
      return fmt::format("string {}",
                         nlohmann::json(utf8::repair_maximal_subparts(value.get_ref<const std::string &>())).dump());
    case nlohmann::json::value_t::discarded: break;
  }
  // The discarded kind leaves the switch and is named "unit".
  return "unit";
}

std::string invalid_type_text(const nlohmann::json &value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_value(value), expected);
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

}  // namespace velmor::json
