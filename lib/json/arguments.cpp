/*
 * Reads a required string argument from a page call's arguments, either by copying it or by moving
 * it out. Both public functions share one lookup template, so they fail in the same order and with
 * the same text, built by invalid_args_text and, for a wrong type, by invalid_type_text.
 */
#include "lib/json/arguments.hpp"

#include <fmt/format.h>

#include "lib/core/try.hpp"
#include "lib/json/type_text.hpp"

namespace velmor::json {

namespace {

// `Args` is `const CallArguments` or `CallArguments`; the member found has the
// same constness.
template <class Args>
auto string_member(Args &args, std::string_view command, std::string_view key)
    -> Result<decltype(&*std::get_if<nlohmann::json>(&args))> {
  const auto invalid = [&](const std::string &cause) { return fail(invalid_args_text(command, key, cause)); };
  // A bytes payload has no keys, so it is refused before any lookup.
  auto *value = std::get_if<nlohmann::json>(&args);
  if (value == nullptr) {
    return invalid(
        fmt::format("command {} expected a value for key {} but "
                    "the IPC call used a bytes payload",
                    command, key));
  }
  const auto missing = [&] { return invalid(fmt::format("command {} missing required key {}", command, key)); };
  // A value that is no object, such as an array or null, is reported as a missing key, the same as
  // an object without the member.
  if (!value->is_object()) return missing();
  const auto member = value->find(std::string(key));
  if (member == value->end()) return missing();
  if (!member->is_string()) return invalid(invalid_type_text(*member, "a string"));
  return &*member;
}

}  // namespace

Result<std::string> required_string(const CallArguments &args, std::string_view command, std::string_view key) {
  VELMOR_TRY(member, string_member(args, command, key));
  return member->get<std::string>();
}

Result<std::string> take_required_string(CallArguments &args, std::string_view command, std::string_view key) {
  VELMOR_TRY(member, string_member(args, command, key));
  // get_ref yields the stored string itself, so args is left holding a moved-from string under
  // this key.
  return std::move(member->get_ref<std::string &>());
}

}  // namespace velmor::json
