#include "framework/page_bridge.hpp"

#include <array>
#include <span>

#include "framework/detail/bridge_js.hpp"
#include "framework/detail/script_text.hpp"
#include "lib/z85/z85.hpp"
#include "platform/random.hpp"

namespace velmor::framework {

std::string make_bridge_key() {
  std::array<std::uint8_t, 16> bytes{};
  platform::random_bytes(std::as_writable_bytes(std::span(bytes)));
  return *z85::encode(bytes);
}

std::string wrap_component_script(std::string_view script) {
  return "(function () { " + std::string(script) + " })();";
}

std::string bridge_script(std::string_view key, std::string_view os_name) {
  // Built-ins are captured first, so later page scripts cannot reroute calls.
  // A call crosses to the relay as one event holding two texts: a short head
  // (id, key, command, kind) and the body, the arguments' JSON text or the
  // base64 of raw bytes, which nothing on the way parses or wraps again. The
  // bridge keeps no reference to a body once it is sent.
  return detail::fill_script(detail::bridge_js(), {{"GLOBAL", bridge_global},
                                                   {"KEY", key},
                                                   {"REQUEST", bridge_request_event},
                                                   {"REPLY", bridge_reply_event},
                                                   {"READY", bridge_ready_event},
                                                   {"PING", bridge_ping_event},
                                                   {"OS", os_name}});
}

}  // namespace velmor::framework
