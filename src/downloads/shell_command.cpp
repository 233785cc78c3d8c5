/*
 * Implements the shell's one-entry command table. Both public overloads hand their arguments to
 * one template, and the constness of the arguments picks at compile time whether the required
 * strings are copied or moved out.
 */
#include "src/downloads/shell_command.hpp"

#include <type_traits>

#include "lib/core/try.hpp"
#include "lib/json/arguments.hpp"

namespace velmor::downloads {

namespace {

// `Args` is `const CallArguments` (the texts are copied) or `CallArguments`
// (the texts are moved out).
template <class Args>
Result<std::string> take_string(Args& args, std::string_view command, std::string_view key) {
  if constexpr (std::is_const_v<Args>) {
    return json::required_string(args, command, key);
  } else {
    return json::take_required_string(args, command, key);
  }
}

template <class Args>
std::optional<Result<std::string>> dispatch(std::string_view command, Args& args, const SaveDownload& save) {
  // Any other command gives absent rather than an error.
  if (command != save_download_command) return std::nullopt;
  // A missing or non-string name fails here, before data is read and before save runs.
  VELMOR_TRY(name, take_string(args, command, "name"));
  VELMOR_TRY(data, take_string(args, command, "data"));
  return save(std::move(name), std::move(data));
}

}  // namespace

std::optional<Result<std::string>> dispatch_shell_command(std::string_view command, const CallArguments& args,
                                                          const SaveDownload& save) {
  return dispatch(command, args, save);
}

std::optional<Result<std::string>> dispatch_shell_command(std::string_view command, CallArguments&& args,
                                                          const SaveDownload& save) {
  // `args` is a named lvalue here, so Args deduces as non-const CallArguments and the texts are
  // moved out.
  return dispatch(command, args, save);
}

}  // namespace velmor::downloads
