#pragma once

#include <functional>
#include <string>

#include "framework/window.hpp"

namespace velmor::navigation {

// Opens an address with the system's default handler through the opener
// component reached from the application handle; failures are dropped.
using OpenWithApp = std::function<void(const framework::AppHandle& app, const std::string& address)>;

// The navigation handler of window `main`, holding `app`.
framework::NavigationHandler make_navigation_handler(framework::AppHandle app, OpenWithApp open);

}  // namespace velmor::navigation
