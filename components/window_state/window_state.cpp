/*
 * Keeps one table of window records, keyed by record key. `load` fills it from the state file,
 * `restore` applies it to each tracked window as the window is built, resize and move events and
 * the close request keep it current, and `save` writes it back. Every read or write of `table_`
 * happens under `table_lock_`. While `restore` runs it also holds the restore marker, so resize
 * and move events set off by its own set_* calls return early instead of overwriting saved values.
 * `capture` reads a window's live state into a record, and both the close request and `save` use
 * it.
 */
#include "components/window_state/window_state.hpp"

#include <cstdint>
#include <system_error>

#include "components/window_state/state_file.hpp"
#include "platform/files.hpp"
#include "platform/path_text.hpp"

namespace velmor::window_state {
namespace {

// Rewraps the error of any failed query as the failure of another Result type, so that a failed
// Result<bool> or Result<PhysicalSize> can be returned from a Result<void> function.
std::unexpected<Error> pass(const Error& e) { return std::unexpected(e); }

}  // namespace

bool touches_monitor(const WindowRecord& record, const framework::Monitor& monitor) {
  const std::int64_t left = monitor.position.x;
  const std::int64_t top = monitor.position.y;
  // Widening to 64 bits keeps x + width from overflowing: x = 2147483000 with width 1000 gives
  // 2147484000 rather than a wrapped negative edge.
  const std::int64_t right = left + monitor.size.width;
  const std::int64_t bottom = top + monitor.size.height;
  const std::int64_t x0 = record.x;
  const std::int64_t y0 = record.y;
  const std::int64_t x1 = x0 + record.width;
  const std::int64_t y1 = y0 + record.height;
  auto inside = [&](std::int64_t cx, std::int64_t cy) { return left <= cx && cx < right && top <= cy && cy < bottom; };
  // x1 and y1 lie one past the rectangle, so a 100-wide record at x = -100 has x1 = 0 and counts
  // as touching a monitor at 0, 0 although none of its pixels is on it.
  return inside(x0, y0) || inside(x1, y0) || inside(x0, y1) || inside(x1, y1);
}

Result<void> capture(const framework::Window& window, WindowRecord& record, StateKinds kinds) {
  // Maximized is read whenever size or position is wanted, even with its own kind off, because
  // geometry is only taken from a normal window; minimized is read only for geometry.
  const bool geometry = kinds.has(StateKind::Size) || kinds.has(StateKind::Position);
  bool maximized = false;
  bool minimized = false;
  if (geometry || kinds.has(StateKind::Maximized)) {
    auto m = window.is_maximized();
    if (!m) return pass(m.error());
    maximized = *m;
  }
  if (geometry) {
    auto m = window.is_minimized();
    if (!m) return pass(m.error());
    minimized = *m;
  }
  // Written only when its kind is on, even though the value may have been read for geometry.
  if (kinds.has(StateKind::Maximized)) record.maximized = maximized;
  if (kinds.has(StateKind::Fullscreen)) {
    auto f = window.is_fullscreen();
    if (!f) return pass(f.error());
    record.fullscreen = *f;
  }
  if (kinds.has(StateKind::Decorations)) {
    auto d = window.is_decorated();
    if (!d) return pass(d.error());
    record.decorated = *d;
  }
  if (kinds.has(StateKind::Visible)) {
    auto v = window.is_visible();
    if (!v) return pass(v.error());
    record.visible = *v;
  }
  // A maximized or minimized window leaves width, height, x and y untouched, so the record keeps
  // the last normal geometry.
  const bool normal = !maximized && !minimized;
  if (kinds.has(StateKind::Size) && normal) {
    auto size = window.inner_size();
    if (!size) return pass(size.error());
    // A window being torn down can report 0 x 0; that is no size to come back to.
    if (size->width != 0 && size->height != 0) {
      record.width = size->width;
      record.height = size->height;
    }
  }
  if (kinds.has(StateKind::Position) && normal) {
    auto pos = window.outer_position();
    if (!pos) return pass(pos.error());
    record.x = pos->x;
    record.y = pos->y;
  }
  return {};
}

WindowStateStore::WindowStateStore(Settings settings, FolderLocator app_folder)
    : settings_(std::move(settings)), app_folder_(std::move(app_folder)) {}

// Absent when there is no locator or the locator names no folder; otherwise the configured file
// name is joined onto the folder.
std::optional<std::filesystem::path> WindowStateStore::file_path() const {
  auto folder = app_folder_ ? app_folder_() : std::nullopt;
  if (!folder) return std::nullopt;
  return *folder / settings_.file_name;
}

// The exclusion list wins over the filter; with no filter, every label that is not excluded is
// tracked.
bool WindowStateStore::tracks(std::string_view label) const {
  if (settings_.excluded_labels.contains(label)) return false;
  return !settings_.window_filter || settings_.window_filter(label);
}

std::string WindowStateStore::record_key(std::string_view label) const {
  return settings_.label_mapping ? settings_.label_mapping(label) : std::string(label);
}

// The file is read without the lock and swapped in under it; a missing path or any read failure
// replaces whatever the table held with an empty table.
void WindowStateStore::load() {
  RecordTable read;
  if (auto path = file_path()) {
    if (auto table = read_state_file(*path)) read = std::move(*table);
  }
  std::lock_guard lock(table_lock_);
  table_ = std::move(read);
}

// Runs with `table_lock_` already held by `restore`. A record equal to `default_record` counts as
// no saved state, so the second branch records the window as built instead. Saved state is applied
// in this order: decorations, position, size, maximize, fullscreen, show.
Result<void> WindowStateStore::apply_saved(framework::Window& window, const std::string& key) {
  const StateKinds kinds = settings_.kinds;
  auto found = table_.find(key);
  if (found != table_.end() && found->second != default_record) {
    const WindowRecord saved = found->second;
    if (kinds.has(StateKind::Decorations)) {
      if (auto r = window.set_decorations(saved.decorated); !r) return r;
    }
    if (kinds.has(StateKind::Position)) {
      // Position is applied only when a corner lies on a monitor attached now; a record saved on a
      // monitor that is gone leaves the window where the framework placed it, though size is still
      // applied.
      auto monitors = window.available_monitors();
      if (!monitors) return pass(monitors.error());
      bool on_screen = false;
      for (const framework::Monitor& m : *monitors) on_screen = on_screen || touches_monitor(saved, m);
      if (on_screen) {
        // A maximized window's x, y are where maximizing put it; it returns to
        // where it stood before, so that leaving the maximized state puts it back.
        const auto where = saved.maximized ? framework::PhysicalPosition{saved.prev_x, saved.prev_y}
                                           : framework::PhysicalPosition{saved.x, saved.y};
        if (auto r = window.set_outer_position(where); !r) return r;
      }
    }
    if (kinds.has(StateKind::Size)) {
      if (auto r = window.set_inner_size({saved.width, saved.height}); !r) return r;
    }
    // Maximizing comes after the normal position and size are set, so those stay under the
    // maximized window.
    if (kinds.has(StateKind::Maximized) && saved.maximized) {
      if (auto r = window.maximize(); !r) return r;
    }
    if (kinds.has(StateKind::Fullscreen)) {
      if (auto r = window.set_fullscreen(saved.fullscreen); !r) return r;
    }
    // A record saved as hidden does not hide the window; it only skips show and focus.
    if (kinds.has(StateKind::Visible) && saved.visible) {
      if (auto r = window.show(); !r) return r;
      if (auto r = window.set_focus(); !r) return r;
    }
    return {};
  }

  // A failing query returns before the insert, so no record is made here; `restore` then adds
  // `default_record` for the key.
  WindowRecord current = default_record;
  if (kinds.has(StateKind::Size)) {
    auto size = window.inner_size();
    if (!size) return pass(size.error());
    current.width = size->width;
    current.height = size->height;
  }
  if (kinds.has(StateKind::Position)) {
    auto pos = window.outer_position();
    if (!pos) return pass(pos.error());
    current.x = pos->x;
    current.y = pos->y;
  }
  if (kinds.has(StateKind::Maximized)) {
    auto v = window.is_maximized();
    if (!v) return pass(v.error());
    current.maximized = *v;
  }
  if (kinds.has(StateKind::Visible)) {
    auto v = window.is_visible();
    if (!v) return pass(v.error());
    current.visible = *v;
  }
  if (kinds.has(StateKind::Decorations)) {
    auto v = window.is_decorated();
    if (!v) return pass(v.error());
    current.decorated = *v;
  }
  if (kinds.has(StateKind::Fullscreen)) {
    auto v = window.is_fullscreen();
    if (!v) return pass(v.error());
    current.fullscreen = *v;
  }
  table_.insert_or_assign(key, current);
  // With no saved state, a tracked window is shown and focused whatever its visibility was.
  if (kinds.has(StateKind::Visible)) {
    if (auto r = window.show(); !r) return r;
    if (auto r = window.set_focus(); !r) return r;
  }
  return {};
}

// A restore-excluded label skips `apply_saved` but still gets a record, so it is followed. The
// marker is taken before the table lock, and both are released before the table lock is taken
// again. `try_emplace` leaves an existing record alone, so it only adds `default_record` when the
// key has none, for instance after `apply_saved` failed early.
void WindowStateStore::restore(framework::Window& window) {
  const std::string_view label = window.label();
  if (!tracks(label)) return;
  const std::string key = record_key(label);
  if (!settings_.restore_excluded_labels.contains(label)) {
    std::lock_guard marker(restore_marker_);
    std::lock_guard lock(table_lock_);
    (void)apply_saved(window, key);
  }
  std::lock_guard lock(table_lock_);
  table_.try_emplace(key, default_record);
}

void WindowStateStore::on_resized(const framework::Window& window, framework::PhysicalSize size) {
  const std::string_view label = window.label();
  if (!settings_.kinds.has(StateKind::Size) || !tracks(label)) return;
  // The marker is shared, so while any window is being restored, resize events of every window are
  // dropped.
  if (restore_marker_.held()) return;
  // A failed query counts as not maximized and not minimized, so the event is kept; only keys that
  // already have a record are updated.
  if (window.is_maximized().value_or(false)) return;
  if (window.is_minimized().value_or(false)) return;
  std::lock_guard lock(table_lock_);
  if (auto found = table_.find(record_key(label)); found != table_.end()) {
    found->second.width = size.width;
    found->second.height = size.height;
  }
}

void WindowStateStore::on_moved(const framework::Window& window, framework::PhysicalPosition position) {
  const std::string_view label = window.label();
  if (!settings_.kinds.has(StateKind::Position) || !tracks(label)) return;
  if (restore_marker_.held()) return;
  if (window.is_minimized().value_or(false)) return;
  std::lock_guard lock(table_lock_);
  if (auto found = table_.find(record_key(label)); found != table_.end()) {
    WindowRecord& r = found->second;
    // The old x, y move into prev_x, prev_y before the new position is stored; maximizing from
    // 100, 100 to 0, 0 leaves prev 100, 100, which `apply_saved` uses for a maximized record.
    // Unlike resizes, moves of a maximized window are recorded.
    r.prev_x = r.x;
    r.prev_y = r.y;
    r.x = position.x;
    r.y = position.y;
  }
}

// Captures only the configured kinds into an existing record and drops any failure, leaving the
// fields set before it.
void WindowStateStore::on_close_requested(const framework::Window& window) {
  const std::string_view label = window.label();
  if (!tracks(label)) return;
  std::lock_guard lock(table_lock_);
  if (auto found = table_.find(record_key(label)); found != table_.end()) {
    (void)capture(window, found->second, settings_.kinds);
  }
}

// Captures every kind, whatever the settings say. Each record is matched against the open windows
// by record key; the first match is captured and the search stops, and a record with no open
// window keeps its last values. A capture failure returns before the folder is created or anything
// is written. The table lock is held through both capture and write.
Result<void> WindowStateStore::save(std::span<const std::shared_ptr<framework::Window>> open_windows) {
  auto folder = app_folder_ ? app_folder_() : std::nullopt;
  if (!folder) return fail("the application's folder cannot be named");
  const std::filesystem::path file = *folder / settings_.file_name;

  std::lock_guard lock(table_lock_);
  for (auto& [key, record] : table_) {
    for (const auto& open : open_windows) {
      if (!open || !tracks(open->label()) || record_key(open->label()) != key) continue;
      if (auto r = capture(*open, record, StateKinds::all()); !r) return r;
      break;
    }
  }
  if (auto made = platform::create_folders(*folder); !made)
    return fail("cannot create " + platform::utf8_of_path(*folder) + ": " + made.error().text);
  return write_state_file(file, table_);
}

// A copy taken under the lock, so callers see one consistent table.
RecordTable WindowStateStore::records() const {
  std::lock_guard lock(table_lock_);
  return table_;
}

}  // namespace velmor::window_state
