/*
 * Builds the callbacks the framework calls for page commands and webview downloads, and starts the
 * sweep of leftovers. The command handler puts the folder sources and a reveal bound to the call's
 * application handle into SaveDownloadServices, then routes the call through
 * dispatch_shell_command to save_download. The download handler sends a starting event to
 * download_starting and a finished one to download_finished. Each lambda owns moved copies of its
 * reveal and folder sources, so it does not depend on the caller's arguments staying alive.
 */
#include "src/downloads/framework_handlers.hpp"

#include <nlohmann/json.hpp>

#include "framework/background.hpp"

#include "src/downloads/download_event.hpp"
#include "src/downloads/save_download.hpp"
#include "src/downloads/shell_command.hpp"

namespace velmor::downloads {

framework::CommandHandler make_shell_command_handler(RevealWithApp reveal, FolderSources folders) {
  return [reveal = std::move(reveal), folders = std::move(folders)](framework::PageCall& call) {
    const framework::AppHandle app = call.app;
    // The reveal captures `app` by reference, which holds because services is used only while this
    // call runs.
    const SaveDownloadServices services{.folders = folders, .reveal = [&](const std::filesystem::path& path) {
                                          if (reveal) reveal(app, path);
                                        }};
    auto answer = dispatch_shell_command(call.command, std::move(call.args), [&](std::string name, std::string data) {
      return save_download(name, data, services);
    });
    // Absent means the command is not in the table, so the call is left unanswered and false is
    // returned.
    if (!answer) return false;
    if (*answer) {
      call.reply.resolve(nlohmann::json(std::move(**answer)));
    } else {
      call.reply.reject(nlohmann::json(std::move(answer->error().text)));
    }
    return true;
  };
}

framework::DownloadHandler make_download_event_handler(framework::AppHandle app, RevealWithApp reveal,
                                                       FolderSources folders) {
  return [app = std::move(app), reveal = std::move(reveal), folders = std::move(folders)](
             std::shared_ptr<framework::Window> webview, framework::WebviewDownloadEvent& event) {
    // The window is not used, so the handler drops its shared pointer at once.
    webview.reset();
    if (auto* starting = std::get_if<framework::WebviewDownloadEvent::Starting>(&event.event)) {
      return download_starting(starting->url, starting->destination, folders);
    }
    // Any event that is not Starting is read as Finished.
    const auto& finished = std::get<framework::WebviewDownloadEvent::Finished>(event.event);
    download_finished(finished.success, finished.path, [&](const std::filesystem::path& path) {
      if (reveal) reveal(app, path);
    });
    return true;
  };
}

void spawn_leftover_sweep(const framework::AppHandle& app, FolderSources folders) {
  (void)app.background().spawn([folders = std::move(folders)] { sweep_leftovers(folders); });
}

}  // namespace velmor::downloads
