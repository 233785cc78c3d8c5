#pragma once

#include <string_view>

#include "framework/app.hpp"
#include "framework/page_call.hpp"

namespace velmor::framework {

// The framework's own app command set, addressed "plugin:app|<command>".
inline constexpr std::string_view builtin_app_set = "app";

// Answers `call.command` of the app set from the application's identity;
// false for a command the set does not implement (left unanswered).
bool app_command(const FrameworkContext& context, PageCall& call);

}  // namespace velmor::framework
