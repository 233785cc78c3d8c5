#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/types.hpp"
#include "lib/core/type_store.hpp"

namespace velmor::framework {

class Window;
class BackgroundRuntime;
struct FrameworkContext;

namespace detail {
struct AppShared;
}
namespace testing {
struct AppHandleAccess;
}

// Typed values kept for the life of the application, one per type.
using StateStore = TypeStore;

// The reference-counted handle to the running application. Copies share
// everything; copying and dropping only change atomic reference counts.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<detail::AppShared> shared);

  // Managed state. manage() returns false when the type is already managed.
  template <class T>
  bool manage(T value) const {
    return states().insert(typeid(T), std::make_shared<T>(std::move(value)));
  }
  template <class T>
  bool manage_shared(std::shared_ptr<T> value) const {
    return states().insert(typeid(T), std::move(value));
  }
  template <class T>
  T* try_state() const {
    return static_cast<T*>(states().find(typeid(T)).get());
  }
  // A fatal error names the missing state.
  template <class T>
  T& state() const {
    if (T* found = try_state<T>()) return *found;
    missing_state(typeid(T));
  }

  const FrameworkContext& context() const;
  // Component settings section for `name`, or null.
  nlohmann::json component_config(std::string_view name) const;

  std::shared_ptr<Window> get_window(std::string_view label) const;
  std::vector<std::shared_ptr<Window>> windows() const;

  // Runs `task` on the UI thread: at once when called there, else posted.
  void run_on_ui_thread(std::function<void()> task) const;
  bool on_ui_thread() const;

  // Asks the event loop to stop with `code`; the exit report follows.
  void exit(int code) const;

  // Before a process end that skips the exit report (an update installer
  // start): posts hide requests for every window to the UI thread without
  // waiting and releases what the framework can.
  void cleanup_before_exit() const;
  // Ends the process at once (standard output flushed first), no exit report.
  [[noreturn]] void end_process(int code) const;

  BackgroundRuntime& background() const;

  // Inside a navigation handler's call, on the UI thread: whether the engine
  // lets this navigation's address go to another program. It does not when
  // nothing the user did asked for it (a frame's script navigating the window
  // with no click behind it); the handler then refuses without a hand-off.
  bool navigation_may_hand_off() const;

 private:
  friend class WindowBuilder;
  // Tests release what a process end left behind, which the headless engine survives.
  friend struct testing::AppHandleAccess;

  detail::AppShared& shared() const { return *shared_; }
  [[noreturn]] static void missing_state(const std::type_info& type);
  StateStore& states() const;
  std::shared_ptr<detail::AppShared> shared_;
};

}  // namespace velmor::framework
