#include "src/downloads/shell_command.hpp"

#include <fmt/format.h>

#include "lib/json/type_text.hpp"

namespace velmor::downloads {

Result<std::string> string_argument(const CallArguments& args, std::string_view command, std::string_view key) {
  const auto invalid = [&](const std::string& cause) {
    return fail(json::invalid_args_text(command, key, cause));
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
    return invalid(fmt::format("invalid type: {}, expected a string", json::describe_value(*member)));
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
