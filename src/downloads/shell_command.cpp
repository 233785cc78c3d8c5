#include "src/downloads/shell_command.hpp"

#include <type_traits>

#include <fmt/format.h>

#include "lib/json/type_text.hpp"

namespace velmor::downloads {

namespace {

// `Args` is `const CallArguments` (the text is copied) or `CallArguments`
// (the text is moved out: a page's file content can be hundreds of MB).
template <class Args>
Result<std::string> take_string(Args& args, std::string_view command, std::string_view key) {
  const auto invalid = [&](const std::string& cause) {
    return fail(json::invalid_args_text(command, key, cause));
  };
  auto* value = std::get_if<nlohmann::json>(&args);
  if (value == nullptr) {
    return invalid(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key));
  }
  if (!value->is_object()) return invalid(fmt::format("command {} missing required key {}", command, key));
  const auto member = value->find(std::string(key));
  if (member == value->end()) return invalid(fmt::format("command {} missing required key {}", command, key));
  if (!member->is_string()) {
    return invalid(fmt::format("invalid type: {}, expected a string", json::describe_value(*member)));
  }
  if constexpr (std::is_const_v<Args>) {
    return member->template get<std::string>();
  } else {
    return std::move(member->template get_ref<std::string&>());
  }
}

template <class Args>
std::optional<Result<std::string>> dispatch(std::string_view command, Args& args, const SaveDownload& save) {
  if (command != save_download_command) return std::nullopt;
  auto name = take_string(args, command, "name");
  if (!name) return Result<std::string>(std::unexpected(name.error()));
  auto data = take_string(args, command, "data");
  if (!data) return Result<std::string>(std::unexpected(data.error()));
  return save(std::move(*name), std::move(*data));
}

}  // namespace

Result<std::string> string_argument(const CallArguments& args, std::string_view command, std::string_view key) {
  return take_string(args, command, key);
}

Result<std::string> string_argument(CallArguments&& args, std::string_view command, std::string_view key) {
  return take_string(args, command, key);
}

std::optional<Result<std::string>> dispatch_shell_command(std::string_view command, const CallArguments& args,
                                                          const SaveDownload& save) {
  return dispatch(command, args, save);
}

std::optional<Result<std::string>> dispatch_shell_command(std::string_view command, CallArguments&& args,
                                                          const SaveDownload& save) {
  return dispatch(command, args, save);
}

}  // namespace velmor::downloads
