/*
 * Binds the overloads that take no folder sources to system_folder_sources(), so a normal start
 * uses the system's folders while tests can pass their own.
 */
#include "src/downloads/framework_handlers.hpp"

namespace velmor::downloads {

framework::CommandHandler make_shell_command_handler(RevealWithApp reveal) {
  return make_shell_command_handler(std::move(reveal), system_folder_sources());
}

framework::DownloadHandler make_download_event_handler(framework::AppHandle app, RevealWithApp reveal) {
  return make_download_event_handler(std::move(app), std::move(reveal), system_folder_sources());
}

void spawn_leftover_sweep(const framework::AppHandle& app) { spawn_leftover_sweep(app, system_folder_sources()); }

}  // namespace velmor::downloads
