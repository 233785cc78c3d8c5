#pragma once

#include <string>
#include <string_view>

#include "framework/app_handle.hpp"
#include "lib/core/error.hpp"

namespace velmor::shell {

inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view main_window_title = "Velmor AI";
inline constexpr double main_window_width = 1280;
inline constexpr double main_window_height = 840;
inline constexpr double main_window_min_width = 900;
inline constexpr double main_window_min_height = 600;

// "https://" + product host + "/".
std::string start_url();
// "Mozilla/5.0 (" + "Windows" + ") AppleWebKit/537.36 VelmorDesktop/1.1.2".
std::string user_agent();

// The application's setup step: builds window "main" on the start address
// with its title, sizes, centring, user agent, navigation handler, its two
// page scripts and its download handler. A failed build is answered with the
// framework's error.
Result<void> main_window_setup(framework::AppHandle& app);

}  // namespace velmor::shell
