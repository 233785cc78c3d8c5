#pragma once

#include <string_view>

namespace velmor::framework::detail {

// framework/bridge.js, the page bridge before its placeholders are filled.
std::string_view bridge_js();

}  // namespace velmor::framework::detail
