#pragma once

// What the relay and the two page-call channels agree on: the relay's text,
// the answer's status, and how a call's head and body are read.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>

#include "framework/engine.hpp"

namespace velmor::framework::gtk {

// The endpoint answers a call in its body; the status tells success (200)
// from failure.
constexpr guint answer_ok = 200;
constexpr guint answer_failed = 400;

std::string relay_script(std::string_view secret);

std::vector<std::uint8_t> decode_base64(std::string_view text);

// The head the bridge wrote: {id, key, cmd, kind}.
bool read_head(std::string_view text, IncomingCall& call, std::string& kind);

// Puts the body in place: a JSON text stays in its buffer, which the framework
// reads (off the UI thread when it is large) and lets go.
void take_body(IncomingCall& call, const std::string& kind, std::shared_ptr<const void> owner, std::string_view text);

}  // namespace velmor::framework::gtk
