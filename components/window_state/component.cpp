/*
 * Connects a shared window-state store to the framework's lifecycle hooks. Setup creates and loads
 * one store and registers it as managed state. Each tracked window is restored when it is created
 * and then followed through its events, and the exit event saves all windows. The window and exit
 * hooks do nothing when the managed state is absent.
 */
#include "components/window_state/component.hpp"

#include <memory>

#include "framework/app_handle.hpp"

namespace velmor::window_state {

namespace {

void follow(const std::shared_ptr<WindowStateStore>& store, framework::Window& window) {
  // The listener keeps only a weak reference, so it never keeps a window alive, and events
  // arriving after the window is gone are dropped.
  std::weak_ptr<framework::Window> weak = window.weak_from_this();
  window.on_event([store, weak](const framework::WindowEvent& event) {
    auto open = weak.lock();
    if (!open) return;
    switch (event.kind) {
      case framework::WindowEvent::Kind::Resized: store->on_resized(*open, event.size); break;
      case framework::WindowEvent::Kind::Moved: store->on_moved(*open, event.position); break;
      case framework::WindowEvent::Kind::CloseRequested: store->on_close_requested(*open); break;
      // A destroyed window has no geometry left to record.
      case framework::WindowEvent::Kind::Destroyed: break;
    }
  });
}

}  // namespace

framework::Component window_state_component(Settings settings, FolderLocator app_folder) {
  framework::Component component{std::string(component_name)};
  component.on_setup([settings = std::move(settings), app_folder = std::move(app_folder)](
                         framework::AppHandle& app, const nlohmann::json&) -> Result<void> {
    auto store = std::make_shared<WindowStateStore>(settings, app_folder);
    store->load();
    app.manage(ManagedWindowState{std::move(store)});
    return {};
  });
  component.on_window_created([](framework::AppHandle& app, framework::Window& window) {
    auto* managed = app.try_state<ManagedWindowState>();
    // Untracked labels get neither restoring nor a listener.
    if (managed == nullptr || !managed->store->tracks(window.label())) return;
    managed->store->restore(window);
    // The listener holds the store, so a late event never finds it gone.
    follow(managed->store, window);
  });
  component.on_run_event([](framework::AppHandle& app, const framework::RunEvent& event) {
    if (event.kind != framework::RunEvent::Kind::Exit) return;
    // A failed save leaves the previous file; nothing is shown to the user.
    if (auto* managed = app.try_state<ManagedWindowState>()) (void)managed->store->save(app.windows());
  });
  return component;
}

}  // namespace velmor::window_state
