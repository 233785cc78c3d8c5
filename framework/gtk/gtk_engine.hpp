#pragma once

#include <memory>

#include "framework/engine.hpp"

namespace velmor::framework::gtk {

// The engine on GTK 3 and WebKitGTK (webkit2gtk-4.1). Its UI runtime must be
// created on the process's main thread.
std::shared_ptr<Engine> make_engine();

// The relay that carries page-bridge calls from a document to native code. It
// runs in its own script world, out of the page's reach, and adds the frame's
// own address and origin to every call.
inline constexpr const char* bridge_world = "velmor-bridge";
inline constexpr const char* bridge_handler = "velmor";
// The local endpoint the relay sends calls to; the message handler above is
// its fallback. Only requests holding the process's secret, which only the
// relay knows, are taken.
inline constexpr const char* bridge_scheme = "velmor-ipc";

}  // namespace velmor::framework::gtk
