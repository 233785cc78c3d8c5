#pragma once

// The seam between the framework and a windowing/webview engine (GTK here,
// the headless one in tests). Engines never see the application's internals:
// they get plain data and report back through WindowHost.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/component.hpp"
#include "framework/page_call.hpp"
#include "framework/types.hpp"
#include "lib/core/error.hpp"

namespace velmor::framework {

// A JSON text in a buffer of the engine's, which `owner` keeps alive; it may
// be read on another thread and let go there.
struct JsonText {
  std::shared_ptr<const void> owner;
  std::string_view text;
};

// Refusals of calls that reach no command. "the window is closed" is also
// what every operation of a closed window fails with.
inline constexpr std::string_view malformed_call_text = "malformed page bridge message";
inline constexpr std::string_view window_closed_text = "the window is closed";

// A refusal as the page receives it: its text as a JSON string. Text that is
// not UTF-8 is mended rather than thrown on, as an answer's value is.
inline std::string refusal_json(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A page call as it arrives from a webview. `frame_url` and `frame_origin`
// are the engine's knowledge of the calling frame, never the page's word.
struct IncomingCall {
  std::string key;      // the page bridge key the call carried
  std::string command;  // the command key as sent
  InvokeBody body;
  // When set, the arguments still as JSON text (`body` is then unused): the
  // framework reads it, a large one off the UI thread.
  std::optional<JsonText> json_text;
  std::string frame_url;
  // The calling frame's origin, serialised ("https://velmor.ai"), which the
  // call is judged by: a blob: or about:srcdoc document has the origin of
  // the page that made it. Absent or "null" for an opaque origin (a
  // sandboxed frame, a data: document), which is refused.
  std::optional<std::string> frame_origin;
};

// What an engine reports for one window; set up by the framework.
struct WindowHost {
  // Top-level main-frame navigations (the first load and redirects included).
  // `may_hand_off`: whether the address may go to another program should the
  // window refuse it (a click of the main frame announced the navigation, or
  // a user activation allows it).
  std::function<bool(const std::string& url, bool may_hand_off)> navigation_starting;
  // Returns the destination, or nothing to cancel the download. The
  // destination is the empty file the handler reserved for it (or a free
  // path, which the engine reserves); the engine fills it when the download
  // completes, removes it when it does not, and writes over nothing else.
  std::function<std::optional<std::filesystem::path>(const std::string& url, const std::filesystem::path& proposed)>
      download_starting;
  std::function<void(const std::string& url, std::optional<std::filesystem::path> path, bool success)>
      download_finished;
  std::function<void(IncomingCall call, std::function<void(bool ok, std::string json_text)> reply)> page_call;
  // For a call whose body the page still holds: the JSON text of the refusal
  // it would get before its command runs, or nothing when it would run.
  std::function<std::optional<std::string>(const IncomingCall& head)> page_call_refusal;
  std::function<void(const WindowEvent& event)> window_event;
};

struct EngineWindowSpec {
  std::string label;
  std::string url;
  std::string title;
  LogicalSize inner_size;
  std::optional<LogicalSize> min_inner_size;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;  // at finish_build()
  bool focused = true;
  std::optional<std::string> user_agent;
  // Document-start scripts in their final order: the framework's, the
  // components' (wrapped), the window's.
  std::vector<PageScript> scripts;
  const Icon* icon = nullptr;
  std::filesystem::path data_directory;  // webview profile data; empty: the engine's default
  // https on this host and its subdomains is the application's own content;
  // every other frame is a stranger's. Empty: every frame is.
  std::string own_host;
};

class EngineWindow {
 public:
  virtual ~EngineWindow() = default;
  virtual Result<PhysicalSize> inner_size() const = 0;
  virtual Result<void> set_inner_size(PhysicalSize size) = 0;
  virtual Result<PhysicalPosition> outer_position() const = 0;
  virtual Result<void> set_outer_position(PhysicalPosition position) = 0;
  virtual Result<std::vector<Monitor>> available_monitors() const = 0;
  virtual Result<double> scale_factor() const = 0;
  virtual Result<void> maximize() = 0;
  virtual Result<void> unmaximize() = 0;
  virtual Result<bool> is_maximized() const = 0;
  virtual Result<bool> is_minimized() const = 0;
  virtual Result<void> set_fullscreen(bool on) = 0;
  virtual Result<bool> is_fullscreen() const = 0;
  virtual Result<void> set_decorations(bool on) = 0;
  virtual Result<bool> is_decorated() const = 0;
  virtual Result<bool> is_visible() const = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<std::string> title() const = 0;
  virtual Result<void> close() = 0;
  // Once the components have seen the new window: shows it, and gives it the
  // focus, as its spec asks. Until then it is built but not shown, so that
  // what they set (a remembered size, the maximized state) is the state it
  // first appears in, not a change to a window already on screen, which a
  // window manager may take in another order.
  virtual Result<void> finish_build() = 0;
  // The webview's resources go; no more host calls after this.
  virtual void release() = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;

  // Creates the UI runtime on the calling thread (part of the build).
  // `program_name` (the application's identifier) names the program to the
  // desktop, which matches its windows to the program's desktop entry by it.
  virtual Result<void> init(const std::string& program_name) = 0;
  virtual Result<std::unique_ptr<EngineWindow>> create_window(const EngineWindowSpec& spec, WindowHost host) = 0;
  // Runs the event loop: `on_ready` runs once as it starts, before the first
  // wait. Returns the exit code once the loop has been asked to stop. A
  // PanicUnwind thrown by a callback stops the loop and is thrown again here.
  virtual int run_loop(std::function<void()> on_ready) = 0;
  virtual void quit_loop(int code) = 0;
  // Runs `task` on the UI thread later; callable from any thread.
  virtual void post(std::function<void()> task) = 0;
  // Ends the process with `code` (standard output flushed first).
  [[noreturn]] virtual void end_process(int code) = 0;
  // The operating system's name as pages read it from the page bridge ("linux").
  virtual std::string_view os_name() const = 0;
};

}  // namespace velmor::framework
