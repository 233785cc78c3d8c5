#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "components/window_state/record.hpp"
#include "framework/types.hpp"
#include "framework/window.hpp"
#include "lib/core/error.hpp"

namespace velmor::window_state {

inline constexpr std::string_view default_file_name = ".window-state.json";

struct Settings {
  std::string file_name{default_file_name};
  StateKinds kinds = StateKinds::all();
  // Windows neither restored nor followed.
  std::set<std::string, std::less<>> excluded_labels;
  // Windows followed but not restored when built.
  std::set<std::string, std::less<>> restore_excluded_labels;
  // When set, a window it refuses is neither restored nor followed.
  std::function<bool(std::string_view label)> window_filter;
  // When set, gives the record key for a window label; otherwise the label is the key.
  std::function<std::string(std::string_view label)> label_mapping;
};

// The application's folder that holds the file; absent when the system cannot name it.
using FolderLocator = std::function<std::optional<std::filesystem::path>()>;

// True when one of the four corners of the record's rectangle lies on the
// monitor, whose edges are half-open: left <= x < left + width, same for y.
bool touches_monitor(const WindowRecord& record, const framework::Monitor& monitor);

// Takes the window's current state into `record`, each part only when its kind
// is on. A maximized or minimized window keeps its last normal size and
// position. The first failing query ends the capture; fields set before it stay.
Result<void> capture(const framework::Window& window, WindowRecord& record, StateKinds kinds);

// The window-state component's logic: one record table per run, read once,
// applied to each window as it is built, kept in step with the window's
// resizes, moves and close request, written on the exit report. Every failure
// is absorbed here; nothing reaches the user or the page.
class WindowStateStore {
 public:
  WindowStateStore(Settings settings, FolderLocator app_folder);

  const Settings& settings() const { return settings_; }
  std::optional<std::filesystem::path> file_path() const;

  // Whether the window is restored and followed at all.
  bool tracks(std::string_view label) const;
  std::string record_key(std::string_view label) const;

  // Reads the file into the table; any failure leaves the table empty.
  void load();

  // When a newly built window is attached.
  void restore(framework::Window& window);

  void on_resized(const framework::Window& window, framework::PhysicalSize size);
  void on_moved(const framework::Window& window, framework::PhysicalPosition position);
  void on_close_requested(const framework::Window& window);

  // On the exit report only. The error tells why nothing was written; callers drop it.
  Result<void> save(std::span<const std::shared_ptr<framework::Window>> open_windows);

  RecordTable records() const;

 private:
  Result<void> apply_saved(framework::Window& window, const std::string& key);

  // Held while a restore runs. Window events test the flag rather than the
  // mutex: a platform may report a resize from inside the restore's own call,
  // on the thread that holds the mutex.
  class RestoreMarker {
   public:
    void lock() {
      mutex_.lock();
      held_.store(true);
    }
    void unlock() {
      held_.store(false);
      mutex_.unlock();
    }
    bool held() const { return held_.load(); }

   private:
    std::mutex mutex_;
    std::atomic<bool> held_{false};
  };

  Settings settings_;
  FolderLocator app_folder_;
  RestoreMarker restore_marker_;
  mutable std::mutex table_lock_;
  RecordTable table_;
};

}  // namespace velmor::window_state
