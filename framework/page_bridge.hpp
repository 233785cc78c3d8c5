#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/core/error.hpp"

namespace velmor::framework {

// 16 bytes from the operating system's random source as 20 Z85 characters.
// A random source that fails is a fatal error.
std::string make_bridge_key();

// The page global through which pages call native commands.
inline constexpr std::string_view bridge_global = "__VELMOR__";

// The framework's own document-start script: defines bridge_global.invoke,
// holding the key. It talks to the engine's relay through DOM events named
// below (the relay runs where the page cannot reach it).
std::string bridge_script(std::string_view key, std::string_view os_name);
inline constexpr std::string_view bridge_request_event = "velmor-bridge-request";
inline constexpr std::string_view bridge_reply_event = "velmor-bridge-reply";
inline constexpr std::string_view bridge_ready_event = "velmor-bridge-ready";
inline constexpr std::string_view bridge_ping_event = "velmor-bridge-ping";

// "(function () { " + script + " })();"
std::string wrap_component_script(std::string_view script);

}  // namespace velmor::framework
