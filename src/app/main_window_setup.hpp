#pragma once

#include <filesystem>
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
// "Mozilla/5.0 (" + "Windows" + ") AppleWebKit/537.36 VelmorDesktop/1.1.2", the
// same for every package version.
std::string user_agent();

// Open an address with the default handler / show a file in its folder,
// through the opener component's shared state; failures are dropped.
void open_with_opener(const framework::AppHandle& app, const std::string& address);
void reveal_with_opener(const framework::AppHandle& app, const std::filesystem::path& path);

// The application's setup step: builds window "main" on the start address
// with its title, sizes, centring, user agent, navigation handler, its two
// page scripts and its download handler, then spawns the update run. A failed
// build is answered with the framework's error, and no update run starts.
Result<void> main_window_setup(framework::AppHandle& app);

}  // namespace velmor::shell
