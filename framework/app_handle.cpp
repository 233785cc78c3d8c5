/*
 * Forwards each call to the shared application block: state goes through its type store, window
 * queries read its window list under a lock, UI-thread work either runs in place or is posted to
 * the engine, and the background runtime is built on first use. Every copy of a handle reaches the
 * same block.
 */
#include "framework/app_handle.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "framework/background.hpp"
#include "framework/detail/app_shared.hpp"
#include "lib/core/panic.hpp"

namespace velmor::framework {

AppHandle::AppHandle(std::shared_ptr<detail::AppShared> shared) : shared_(std::move(shared)) {}

// Falls back to the mangled name when demangling fails (nonzero status or null result); freeing a
// null pointer does nothing. The panic never returns, which is what lets state() end without a
// return.
void AppHandle::missing_state(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  velmor::panic(fmt::format("state not managed for field `{}`; call manage() before using it", name));
}

StateStore& AppHandle::states() const { return shared_->states; }
const FrameworkContext& AppHandle::context() const { return shared_->context; }

// Returns a copy of the named section, or JSON null when the settings are not an object or have no
// entry for `name`.
nlohmann::json AppHandle::component_config(std::string_view name) const {
  const auto& settings = shared_->context.component_settings;
  if (settings.is_object()) {
    auto it = settings.find(std::string(name));
    if (it != settings.end()) return *it;
  }
  return nullptr;
}

std::shared_ptr<Window> AppHandle::get_window(std::string_view label) const { return shared_->find_window(label); }

// Copies the list while the lock is held, so the caller can walk it without holding windows_mutex.
std::vector<std::shared_ptr<Window>> AppHandle::windows() const {
  std::lock_guard lock(shared_->windows_mutex);
  return shared_->windows;
}

// False until the loop has recorded its thread, so work requested earlier is posted rather than
// run in place.
bool AppHandle::on_ui_thread() const {
  std::lock_guard lock(shared_->loop_mutex);
  return shared_->ui_thread && *shared_->ui_thread == std::this_thread::get_id();
}

void AppHandle::run_on_ui_thread(std::function<void()> task) const {
  if (on_ui_thread()) {
    task();
  } else {
    shared_->engine->post(std::move(task));
  }
}

void AppHandle::exit(int code) const {
  // The lambda holds its own reference to the shared block, so a posted request still works after
  // this handle is dropped; request_exit ignores every request after the first.
  run_on_ui_thread([shared = shared_, code] { shared->request_exit(code); });
}

void AppHandle::cleanup_before_exit() const {
  for (const auto& window : windows()) {
    // Each hide is posted and its result discarded; nothing waits for the windows to go.
    shared_->engine->post([window] { (void)window->hide(); });
  }
}

void AppHandle::end_process(int code) const {
  shared_->engine->end_process(code);
  // Control cannot come back here even if an engine's end_process returns.
  std::abort();
}

BackgroundRuntime& AppHandle::background() const {
  // call_once builds exactly one runtime per application, even when several threads ask at once.
  std::call_once(shared_->background_once, [this] { shared_->background = std::make_unique<BackgroundRuntime>(); });
  return *shared_->background;
}

bool AppHandle::navigation_may_hand_off() const { return shared().navigation_may_hand_off; }

}  // namespace velmor::framework
