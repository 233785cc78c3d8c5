#include "framework/page_bridge.hpp"

#include <array>
#include <span>

#include <fmt/format.h>

#include "platform/random.hpp"

namespace velmor::framework {

namespace {
constexpr std::string_view z85_alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

Result<std::string> z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) return fail("z85 input length must be a multiple of 4");
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char group[5];
    for (int j = 4; j >= 0; --j) {
      group[j] = z85_alphabet[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::string make_bridge_key() {
  std::array<std::uint8_t, 16> bytes{};
  platform::random_bytes(std::as_writable_bytes(std::span(bytes)));
  return *z85_encode(bytes);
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
  return fmt::format(R"JS((function () {{
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "{global}")) return;
  var KEY = "{key}";
  var REQUEST = "{request}", REPLY = "{reply}", READY = "{ready}", PING = "{ping}";
  var doc = document;
  var CE = window.CustomEvent, ME = window.MessageEvent;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  var stringify = JSON.stringify, parse = JSON.parse;
  var P = Promise, U8 = Uint8Array, AB = ArrayBuffer, isView = ArrayBuffer.isView, isArray = Array.isArray;
  var btoa_ = window.btoa.bind(window), fromCharCode = String.fromCharCode;
  var pending = new Map();
  var held = [];
  var ready = false;
  var next = 1;
  function send(head, body) {{ dispatch.call(doc, new ME(REQUEST, {{ lastEventId: head, data: body }})); }}
  listen.call(doc, READY, function () {{
    if (ready) return;
    ready = true;
    var waiting = held;
    held = [];
    while (waiting.length) {{
      var call = waiting.shift();
      send(call.head, call.body);
    }}
  }});
  listen.call(doc, REPLY, function (event) {{
    var head = event.lastEventId, text = event.data, answer;
    if (typeof head !== "string" || typeof text !== "string") return;
    try {{ answer = parse(head); }} catch (e) {{ return; }}
    if (!isArray(answer)) return;
    var call = pending.get(answer[0]);
    if (!call) return;
    pending.delete(answer[0]);
    var value;
    try {{ value = parse(text); }} catch (e) {{ value = text; }}
    if (answer[1] === true) call.resolve(value); else call.reject(value);
  }});
  function bytesOf(value) {{
    var view;
    if (value instanceof AB) view = new U8(value);
    else if (isView(value)) view = new U8(value.buffer, value.byteOffset, value.byteLength);
    else view = U8.from(value);
    var text = "";
    for (var i = 0; i < view.length; i += 0x8000) text += fromCharCode.apply(null, view.subarray(i, i + 0x8000));
    return btoa_(text);
  }}
  function invoke(command, args) {{
    if (args === undefined) args = {{}};
    return new P(function (resolve, reject) {{
      var id = next++, kind, body;
      try {{
        if (args instanceof AB || isView(args) || isArray(args)) {{
          kind = "bytes";
          body = bytesOf(args);
        }} else {{
          kind = "json";
          body = stringify(args === undefined ? null : args);
          if (body === undefined) body = "null";
        }}
      }} catch (e) {{
        reject(e);
        return;
      }}
      var head = stringify({{ id: id, key: KEY, cmd: String(command), kind: kind }});
      pending.set(id, {{ resolve: resolve, reject: reject }});
      if (ready) send(head, body); else held.push({{ head: head, body: body }});
    }});
  }}
  Object.defineProperty(window, "{global}", {{
    value: Object.freeze({{ invoke: invoke, os: "{os}" }}),
    writable: false, enumerable: false, configurable: false
  }});
  dispatch.call(doc, new CE(PING));
}})();)JS",
                     fmt::arg("global", bridge_global), fmt::arg("key", key), fmt::arg("request", bridge_request_event),
                     fmt::arg("reply", bridge_reply_event), fmt::arg("ready", bridge_ready_event),
                     fmt::arg("ping", bridge_ping_event), fmt::arg("os", os_name));
}

}  // namespace velmor::framework
