/*
 * Answers the app set's name, version and identifier commands with the context's matching string
 * as a JSON value; any other command returns false and gets no reply.
 */
#include "framework/builtin_commands.hpp"

#include <nlohmann/json.hpp>

namespace velmor::framework {

bool app_command(const FrameworkContext& context, PageCall& call) {
  const std::string* answer = nullptr;
  if (call.command == "name") {
    answer = &context.app_name;
  } else if (call.command == "version") {
    answer = &context.version;
  } else if (call.command == "identifier") {
    answer = &context.identifier;
  }
  if (!answer) return false;
  call.reply.resolve(nlohmann::json(*answer));
  return true;
}

}  // namespace velmor::framework
