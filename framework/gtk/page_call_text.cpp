// The relay's text and the reading of a page call's head and body, shared by
// the endpoint and the message channel.

#include "framework/gtk/page_call_text.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "framework/detail/script_text.hpp"
#include "framework/gtk/bridge_secret.hpp"
#include "framework/gtk/gtk_engine.hpp"
#include "framework/gtk/relay_js.hpp"
#include "framework/page_bridge.hpp"

namespace velmor::framework::gtk {

// Fills the relay's script template: each placeholder gets a bridge constant, the caller's secret,
// or answer_ok as decimal text, so "OK" becomes "200".
std::string relay_script(std::string_view secret) {
  const std::string ok = std::to_string(answer_ok);
  return detail::fill_script(relay_js(), {{"HANDLER", bridge_handler},
                                          {"SCHEME", bridge_scheme},
                                          {"PARAMETER", secret_parameter},
                                          {"SECRET", secret},
                                          {"OK", ok},
                                          {"REQUEST", bridge_request_event},
                                          {"REPLY", bridge_reply_event},
                                          {"READY", bridge_ready_event},
                                          {"PING", bridge_ping_event},
                                          {"MALFORMED", malformed_call_text}});
}

std::vector<std::uint8_t> decode_base64(std::string_view text) {
  // Four base64 characters decode to at most three bytes, and three more bytes cover a final
  // partial group: 10 characters get room for 9 bytes.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  gint state = 0;
  guint save = 0;
  // One step over the whole text from a fresh state, then the vector shrinks to the count of bytes
  // that step wrote.
  out.resize(g_base64_decode_step(text.data(), text.size(), out.data(), &state, &save));
  return out;
}

bool read_head(std::string_view text, IncomingCall& call, std::string& kind) {
  // Parsed without exceptions: bad text gives a discarded value, which is not an object and so
  // fails the check below.
  auto head = nlohmann::json::parse(text, nullptr, false);
  // is_object comes first because value() needs an object; a missing field reads as null and fails
  // its string test.
  if (!head.is_object() || !head.value("key", nlohmann::json()).is_string() ||
      !head.value("cmd", nlohmann::json()).is_string() || !head.value("kind", nlohmann::json()).is_string()) {
    return false;
  }
  // key and cmd are set before kind is checked, so a false return for an unknown kind can leave
  // them filled.
  call.key = head["key"].get<std::string>();
  call.command = head["cmd"].get<std::string>();
  kind = head["kind"].get<std::string>();
  return kind == "json" || kind == "bytes";
}

void take_body(IncomingCall& call, const std::string& kind, std::shared_ptr<const void> owner, std::string_view text) {
  if (kind == "bytes") {
    call.body = decode_base64(text);
    return;
  }
  // Any kind other than "bytes" lands here; owner keeps alive the buffer the view points into.
  call.json_text = JsonText{std::move(owner), text};
}

}  // namespace velmor::framework::gtk
