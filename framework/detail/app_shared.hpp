#pragma once

// The application's shared state behind AppHandle; framework-internal.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "framework/background.hpp"

namespace velmor::framework::detail {

// The webview profile folder: the identifier under the local application-data folder.
std::filesystem::path local_data_directory(const std::string& identifier);

struct AppShared : std::enable_shared_from_this<AppShared> {
  std::shared_ptr<Engine> engine;
  FrameworkContext context;
  std::vector<Component> components;  // fixed once built
  CommandHandler command_handler;
  std::mutex setup_mutex;
  std::optional<SetupStep> setup;  // taken out when it runs
  std::string key;
  std::string bridge_script;
  StateStore states;

  mutable std::mutex windows_mutex;
  std::vector<std::shared_ptr<Window>> windows;

  mutable std::mutex loop_mutex;
  std::optional<std::thread::id> ui_thread;
  bool exit_requested = false;

  std::once_flag background_once;
  std::unique_ptr<BackgroundRuntime> background;

  AppHandle handle() { return AppHandle(shared_from_this()); }

  std::shared_ptr<Window> find_window(std::string_view label) const;
  void add_window(std::shared_ptr<Window> window);
  void remove_window(std::string_view label);

  void emit_run_event(const RunEvent& event);
  void request_exit(int code);
  void on_ready();

  // Engine reports for the window `label` (window_wiring.cpp).
  bool navigation_starting(const std::string& label, const std::string& url_text,
                           const std::shared_ptr<NavigationHandler>& handler, bool may_hand_off = true);
  // Set while a navigation handler runs; UI thread only.
  bool navigation_may_hand_off = true;
  std::optional<std::filesystem::path> download_starting(const std::string& label, const std::string& url_text,
                                                         const std::filesystem::path& proposed,
                                                         const std::shared_ptr<DownloadHandler>& handler);
  void download_finished(const std::string& label, const std::string& url_text,
                         std::optional<std::filesystem::path> path, bool success,
                         const std::shared_ptr<DownloadHandler>& handler);
  void window_event(const std::string& label, const WindowEvent& event);

  // Page calls from the window `label` (page_dispatch.cpp).
  void dispatch(const std::string& label, IncomingCall call, std::function<void(bool, std::string)> send);
  // Why a call from window `label` is refused before its command is looked
  // up (its key, its caller, the access test), judged by its head alone.
  std::optional<std::string> refusal(const std::string& label, const IncomingCall& call) const;

  std::filesystem::path data_directory() const;

  // Drops windows, components, handlers and state: the framework's resources.
  void shutdown();
};

}  // namespace velmor::framework::detail
