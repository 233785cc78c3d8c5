#include "src/downloads/shell_command.hpp"

#include <fmt/format.h>

namespace velmor::downloads {

std::string json_value_description(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: {
      // Shortest text that reads back as the same double, kept recognisably
      // a floating-point number.
      std::string text = fmt::format("{}", value.get<double>());
      if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
      return fmt::format("floating point `{}`", text);
    }
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::binary:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::string:
      return fmt::format("string {}", value.dump());
    case nlohmann::json::value_t::discarded:
      break;
  }
  return "unit";
}

Result<std::string> string_argument(const CallArguments& args, std::string_view command, std::string_view key) {
  const auto invalid = [&](const std::string& cause) {
    return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause));
  };
  const auto* json = std::get_if<nlohmann::json>(&args);
  if (json == nullptr) {
    return invalid(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key));
  }
  if (!json->is_object()) return invalid(fmt::format("command {} missing required key {}", command, key));
  const auto member = json->find(std::string(key));
  if (member == json->end()) return invalid(fmt::format("command {} missing required key {}", command, key));
  if (!member->is_string()) {
    return invalid(fmt::format("invalid type: {}, expected a string", json_value_description(*member)));
  }
  return member->get<std::string>();
}

std::optional<Result<std::string>> dispatch_shell_command(std::string_view command, const CallArguments& args,
                                                          const SaveDownload& save) {
  if (command != save_download_command) return std::nullopt;
  auto name = string_argument(args, command, "name");
  if (!name) return Result<std::string>(std::unexpected(name.error()));
  auto data = string_argument(args, command, "data");
  if (!data) return Result<std::string>(std::unexpected(data.error()));
  return save(std::move(*name), std::move(*data));
}

}  // namespace velmor::downloads
