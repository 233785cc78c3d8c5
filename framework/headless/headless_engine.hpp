#pragma once

// An in-process engine for unit tests: windows are records, and the test
// injects navigations, downloads, page calls and window events and drives the
// event loop.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/engine.hpp"

namespace velmor::framework::headless {

// Thrown where a real engine would end the process.
struct ProcessEnded {
  int code = 0;
};
// Thrown when the test's driver has returned, the windows it left open have
// been closed, and still nothing asked the loop to stop.
struct LoopAbandoned {};

struct WindowRecord {
  EngineWindowSpec spec;
  PhysicalSize inner;
  PhysicalPosition position;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool decorated = true;
  // Not shown until the build has ended (after the components' hooks), as a
  // real window; then as the spec asks.
  bool visible = false;
  bool focused = false;
  bool built = false;
  bool open = true;
  bool released = false;
  // Operations in the order asked, failing ones included, e.g. "set_inner_size 1280x840", "maximize".
  std::vector<std::string> operations;
  // Names of operations and queries that fail ("set_inner_size", "is_maximized", ...).
  std::set<std::string> failing;
  // Called from inside every query and operation that succeeds, after its
  // effect, with its name as `failing` takes it: a test sees the order of all
  // calls, or reports a move or resize from inside the call that made it, as
  // a platform may.
  std::function<void(std::string_view name)> on_call;
  WindowHost host;
};

struct Reply {
  bool answered = false;
  int answers = 0;  // more than one is a fault the page would never see
  bool ok = false;
  nlohmann::json value;
};

class Engine : public framework::Engine {
 public:
  Engine();

  // Set by the test.
  std::vector<Monitor> monitors;
  double scale = 1.0;
  std::optional<std::string> init_failure;
  std::optional<std::string> create_failure;
  // Runs inside the loop, after the ready report; windows still open when it
  // returns are closed.
  std::function<void(Engine&)> driver;

  WindowRecord* window(std::string_view label);
  std::vector<std::string> created_labels() const;
  bool loop_started() const { return loop_started_; }
  bool quit_requested() const { return quit_; }
  int quit_code() const { return quit_code_; }

  // The test reports these as the webview would.
  // `may_hand_off` false: as a frame's script without a click behind it.
  bool navigate(std::string_view label, const std::string& url, bool may_hand_off = true);
  std::optional<std::filesystem::path> start_download(std::string_view label, const std::string& url,
                                                      const std::filesystem::path& proposed);
  void finish_download(std::string_view label, const std::string& url, std::optional<std::filesystem::path> path,
                       bool success);
  Reply call(std::string_view label, IncomingCall call);
  // The same, for an answer that may come later, from a posted task.
  std::shared_ptr<const Reply> begin_call(std::string_view label, IncomingCall call);
  // A call from a document at `frame_url` with the given key, as the page
  // bridge sends it; the frame's origin is that of its address.
  Reply call(std::string_view label, const std::string& key, const std::string& command, InvokeBody body,
             const std::string& frame_url);
  // The same from a frame whose origin is not its address's (blob:,
  // about:srcdoc, sandboxed); nothing or "null" for an opaque origin.
  Reply call(std::string_view label, const std::string& key, const std::string& command, InvokeBody body,
             const std::string& frame_url, std::optional<std::string> frame_origin);
  // What a call's head alone is answered with before its body is sent: the
  // refusal's JSON text, or nothing when the call would run.
  std::optional<std::string> refusal(std::string_view label, const std::string& key, const std::string& command,
                                     const std::string& frame_url, std::optional<std::string> frame_origin);
  // The user closes the window: close requested, then destroyed.
  void close(std::string_view label);
  void resize(std::string_view label, PhysicalSize size);
  void move(std::string_view label, PhysicalPosition position);
  // Runs tasks posted to the UI thread.
  void run_posted();
  // Runs tasks posted to the UI thread as they come, until `done` holds
  // (true) or `limit` has passed (false).
  bool run_posted_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

  Result<void> init(const std::string& program_name) override;
  Result<std::unique_ptr<EngineWindow>> create_window(const EngineWindowSpec& spec, WindowHost host) override;
  int run_loop(std::function<void()> on_ready) override;
  void quit_loop(int code) override;
  void post(std::function<void()> task) override;
  [[noreturn]] void end_process(int code) override;
  // No operating system's: a page cannot take it for a real engine's.
  std::string_view os_name() const override { return "headless"; }

 private:
  std::deque<std::unique_ptr<WindowRecord>> records_;
  std::mutex posted_mutex_;
  std::condition_variable posted_changed_;
  std::vector<std::function<void()>> posted_;
  bool loop_started_ = false;
  bool quit_ = false;
  int quit_code_ = 0;
};

}  // namespace velmor::framework::headless
