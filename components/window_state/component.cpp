#include "components/window_state/component.hpp"

#include <memory>
#include <vector>

#include "framework/app_handle.hpp"

namespace velmor::window_state {

Result<PhysicalSize> FrameworkWindow::inner_size() {
  auto size = window_.inner_size();
  if (!size) return std::unexpected(size.error());
  return PhysicalSize{size->width, size->height};
}

Result<PhysicalPosition> FrameworkWindow::outer_position() {
  auto pos = window_.outer_position();
  if (!pos) return std::unexpected(pos.error());
  return PhysicalPosition{pos->x, pos->y};
}

Result<std::vector<MonitorRect>> FrameworkWindow::monitors() {
  auto list = window_.available_monitors();
  if (!list) return std::unexpected(list.error());
  std::vector<MonitorRect> out;
  out.reserve(list->size());
  for (const auto& m : *list) out.push_back({m.position.x, m.position.y, m.size.width, m.size.height});
  return out;
}

Result<void> FrameworkWindow::set_outer_position(PhysicalPosition where) {
  return window_.set_outer_position(framework::PhysicalPosition{where.x, where.y});
}

Result<void> FrameworkWindow::set_inner_size(PhysicalSize size) {
  return window_.set_inner_size(framework::PhysicalSize{size.width, size.height});
}

namespace {

void follow(const std::shared_ptr<WindowStateStore>& store, framework::Window& window) {
  std::weak_ptr<framework::Window> weak = window.weak_from_this();
  window.on_event([store, weak](const framework::WindowEvent& event) {
    auto open = weak.lock();
    if (!open) return;
    FrameworkWindow ops(*open);
    switch (event.kind) {
      case framework::WindowEvent::Kind::Resized:
        store->on_resized(ops, open->label(), {event.size.width, event.size.height});
        break;
      case framework::WindowEvent::Kind::Moved:
        store->on_moved(ops, open->label(), {event.position.x, event.position.y});
        break;
      case framework::WindowEvent::Kind::CloseRequested:
        store->on_close_requested(ops, open->label());
        break;
      case framework::WindowEvent::Kind::Destroyed:
        break;
    }
  });
}

void save_on_exit(WindowStateStore& store, const framework::AppHandle& app) {
  std::vector<std::shared_ptr<framework::Window>> windows = app.windows();
  std::vector<FrameworkWindow> adapters;
  adapters.reserve(windows.size());
  std::vector<OpenWindow> open;
  for (const auto& w : windows) {
    adapters.emplace_back(*w);
    open.push_back({w->label(), &adapters.back()});
  }
  // A failed save leaves the previous file; nothing is shown to the user.
  (void)store.save(open);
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
    if (managed == nullptr || !managed->store->tracks(window.label())) return;
    FrameworkWindow ops(window);
    managed->store->restore(ops, window.label());
    // The listener holds the store, so a late event never finds it gone.
    follow(managed->store, window);
  });
  component.on_run_event([](framework::AppHandle& app, const framework::RunEvent& event) {
    if (event.kind != framework::RunEvent::Kind::Exit) return;
    if (auto* managed = app.try_state<ManagedWindowState>()) save_on_exit(*managed->store, app);
  });
  return component;
}

}  // namespace velmor::window_state
