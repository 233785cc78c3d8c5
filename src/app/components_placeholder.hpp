#pragma once

// Stand-ins for the pieces other parts of the shell provide later: the opener
// component with its open and reveal operations, and the update task. Each is
// registered under its real name and does nothing yet; replace the calls in
// shell_main and main_window_setup when the real ones land.

#include <filesystem>
#include <string>

#include "framework/app_handle.hpp"
#include "framework/component.hpp"

namespace velmor::shell {

// Component "opener" with no script, no commands and no shared state.
framework::Component placeholder_opener_component();

// Open an address with the default handler / show a file in its folder, through
// the opener; failures are dropped.
void open_with_opener(const framework::AppHandle& app, const std::string& address);
void reveal_with_opener(const framework::AppHandle& app, const std::filesystem::path& path);

// Spawns the update run on the background runtime; nothing yet.
void spawn_update_task(const framework::AppHandle& app);

}  // namespace velmor::shell
