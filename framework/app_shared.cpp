// The application's shared state: its windows, its run events and the
// release of its resources.

#include "framework/detail/app_shared.hpp"

#include <utility>

#include "lib/core/panic.hpp"
#include "platform/folders.hpp"

namespace velmor::framework::detail {

// An empty path means "use the engine's default". Example: identifier "com.example.app" gives
// <local app data>/com.example.app.
std::filesystem::path local_data_directory(const std::string& identifier) {
  auto base = platform::known_folder(platform::KnownFolder::LocalAppData);
  if (!base || identifier.empty()) return {};
  return *base / identifier;
}

std::shared_ptr<Window> AppShared::find_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex);
  // A linear search that returns the first window with that label.
  for (const auto& window : windows) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

void AppShared::add_window(std::shared_ptr<Window> window) {
  std::lock_guard lock(windows_mutex);
  windows.push_back(std::move(window));
}

// An unknown label does nothing. The window is taken out under the lock, but release and
// request_exit run after the lock is dropped.
void AppShared::remove_window(std::string_view label) {
  std::shared_ptr<Window> gone;
  bool last = false;
  {
    std::lock_guard lock(windows_mutex);
    for (auto it = windows.begin(); it != windows.end(); ++it) {
      if ((*it)->label() == label) {
        gone = *it;
        windows.erase(it);
        last = windows.empty();
        break;
      }
    }
  }
  if (!gone) return;
  gone->release();
  // Closing the last window ends the run with code 0.
  if (last) request_exit(0);
}

void AppShared::emit_run_event(const RunEvent& event) {
  AppHandle app = handle();
  // Components see the event in their stored order; those without a run-event hook are skipped.
  for (auto& component : components) {
    if (component.run_event_) component.run_event_(app, event);
  }
}

void AppShared::request_exit(int code) {
  {
    std::lock_guard lock(loop_mutex);
    // Only the first request emits ExitRequested and quits the loop; its code wins and later codes
    // are ignored.
    if (exit_requested) return;
    exit_requested = true;
  }
  emit_run_event({RunEvent::Kind::ExitRequested, code});
  engine->quit_loop(code);
}

void AppShared::on_ready() {
  std::optional<SetupStep> step;
  {
    std::lock_guard lock(setup_mutex);
    // Swapping the step out under the lock means it runs at most once, even if on_ready is called
    // again.
    step.swap(setup);
  }
  if (step && *step) {
    AppHandle app = handle();
    auto outcome = (*step)(app);
    step.reset();
    // A failed setup is fatal; the message is the prefix followed by the error's text.
    if (!outcome) velmor::panic(std::string(setup_failure_prefix) + outcome.error().text);
  }
  emit_run_event({RunEvent::Kind::Ready, 0});
}

std::filesystem::path AppShared::data_directory() const { return local_data_directory(context.identifier); }

void AppShared::shutdown() {
  std::vector<std::shared_ptr<Window>> gone;
  {
    std::lock_guard lock(windows_mutex);
    gone.swap(windows);
  }
  // The windows are swapped out under the lock and released after it is dropped. The state store
  // is cleared last, after everything that might still use it.
  for (auto& window : gone) window->release();
  gone.clear();
  components.clear();
  command_handler = nullptr;
  {
    std::lock_guard lock(setup_mutex);
    setup.reset();
  }
  states.clear();
}

}  // namespace velmor::framework::detail
