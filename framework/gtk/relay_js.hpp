#pragma once

#include <string_view>

namespace velmor::framework::gtk {

// framework/gtk/relay.js, the relay before its placeholders are filled.
std::string_view relay_js();

}  // namespace velmor::framework::gtk
