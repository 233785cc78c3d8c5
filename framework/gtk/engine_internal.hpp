#pragma once

// What the GTK engine's files share: the engine and its windows. Only the
// files of this folder include it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/engine.hpp"
#include "framework/gtk/call_marks.hpp"
#include "framework/gtk/gtk_engine.hpp"
#include "framework/gtk/navigation_judge.hpp"
#include "framework/gtk/popup_window.hpp"
#include "framework/gtk/user_activation.hpp"
#include "framework/gtk/web_process/collection.hpp"
#include "framework/page_bridge.hpp"
#include "lib/core/panic.hpp"
#include "platform/files.hpp"
#include "platform/linux/glib_holders.hpp"

namespace velmor::framework::gtk {

namespace glib = platform::glib;

using UserScript = glib::Boxed<WebKitUserScript, webkit_user_script_get_type>;
using MessageReply = glib::Boxed<WebKitScriptMessageReply, webkit_script_message_reply_get_type>;

struct MainLoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

inline std::int32_t scaled(int logical, int scale) { return static_cast<std::int32_t>(logical * scale); }
inline int unscaled(double physical, int scale) { return static_cast<int>(std::lround(physical / std::max(scale, 1))); }

// The folder of the web process's module, beside the program or in its
// installed library folder; nothing when the module is in neither.
const std::optional<std::filesystem::path>& web_process_module_folder();
// The web process's module, from that folder, when it is there.
void load_web_process_module(WebKitWebContext* context);
// What a download's request tells of who started it.
DownloadStart download_start_of(WebKitDownload* download);
// The origin of a navigation's Referer: the webview names no starting frame.
std::optional<std::string> referrer_origin(WebKitNavigationAction* action);
// `send`, followed, for a call whose body was `large_call_bytes` or more, by a
// collection of the call's garbage once the page has taken its answer.
Send collecting_after(Send send, WebKitWebView* view, std::size_t body_size);
// What a window shows where no document came, so that the page scripts run
// there (the retry screen replaces it).
inline constexpr const char* empty_document = "<!doctype html><html><head></head><body></body></html>";
// When the web process under `view` ends, loads `start_address` again once;
// after that the retry screen, until the user leaves it.
void recover_when_web_process_ends(WebKitWebView* view, const std::string& start_address);

class GtkEngine;
class PermissionPrompts;

struct EndpointCall;

class WebviewWindow final : public EngineWindow {
 public:
  WebviewWindow(GtkEngine& engine, const EngineWindowSpec& spec, WindowHost host);
  ~WebviewWindow() override { release(); }

  Result<void> open(const EngineWindowSpec& spec);

  Result<PhysicalSize> inner_size() const override;
  Result<void> set_inner_size(PhysicalSize size) override;
  Result<PhysicalPosition> outer_position() const override;
  Result<void> set_outer_position(PhysicalPosition position) override;
  Result<std::vector<Monitor>> available_monitors() const override;
  Result<double> scale_factor() const override;
  Result<void> maximize() override;
  Result<void> unmaximize() override;
  Result<bool> is_maximized() const override;
  Result<bool> is_minimized() const override;
  Result<void> set_fullscreen(bool on) override;
  Result<bool> is_fullscreen() const override;
  Result<void> set_decorations(bool on) override;
  Result<bool> is_decorated() const override;
  Result<bool> is_visible() const override;
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<std::string> title() const override;
  Result<void> close() override;
  Result<void> finish_build() override;

  void release() override;
  void abandon_reads();
  void center(LogicalSize inner);

  // Signal entry points.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_settled(gpointer self);
  static gboolean on_placing_limit(gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri, GError* error,
                                 gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);

  WebKitWebView* webview() const { return webview_.get(); }
  WindowHost& host() { return host_; }

  // The relays' reports: a frame's user input, and a call's head before its body.
  void user_input(const nlohmann::json& report);
  void admit(const nlohmann::json& head, const Send& send);
  // Whether the frame that started `download` may save it; uses up the
  // activation that allows it.
  bool may_download(WebKitDownload* download);
  // Whether a frame of `origin` may open a popup now (one that cannot be told
  // may not); uses up the activation that allows it.
  bool may_open_popup(const std::optional<std::string>& origin);

  // Calls of the endpoint whose body is still being read.
  void reading(EndpointCall* call) { reading_.insert(call); }
  void read(EndpointCall* call) { reading_.erase(call); }
  // The marks of the calls the endpoint took, the latest ones.
  void took(std::string mark, std::shared_ptr<Outcome> outcome) { marks_.took(std::move(mark), std::move(outcome)); }
  std::shared_ptr<Outcome> taken(const std::string& mark) const { return marks_.taken(mark); }

 private:
  template <class F>
  Result<void> act(F&& change) {
    change();
    return {};
  }
  Result<bool> state_has(GdkWindowState flag) const { return (state_ & flag) != 0; }
  void emit(const WindowEvent& event) {
    if (auto listener = host_.window_event) listener(event);
  }
  void settle_later() { settle_timer_.reset(g_timeout_add(settle_delay_ms, on_settled, this)); }
  bool placed() const;
  void end_placing();
  void stop_timers() {
    settle_timer_.reset();
    placing_timer_.reset();
  }

  GtkEngine& engine_;
  WindowHost host_;
  ::GtkWindow* window_ = nullptr;
  glib::Object<WebKitWebView> webview_;
  glib::Object<WebKitUserContentManager> content_;
  GdkWindowState state_{};
  PhysicalSize last_size_{};
  PhysicalPosition last_position_{};
  std::optional<PhysicalPosition> requested_position_;
  bool have_geometry_ = false;
  bool configured_ = false;
  static constexpr guint settle_delay_ms = 200;
  glib::SourceId settle_timer_;
  bool ask(const std::string& address, bool may_hand_off);
  void hand_to_system(const std::string& address);
  // Carries out a verdict at a policy decision; whether it decided.
  gboolean carry_out(Verdict verdict, WebKitPolicyDecision* decision, const std::string& address);

  // The window's placement by its build, and by the requests made while it is
  // built (a restore), is reported as no resize or move: a window system that
  // places a window synchronously reports it while the window is being built,
  // where nobody records it. The placing ends at the first settle at which the
  // window is mapped, maximized or not and in fullscreen or not as asked; a
  // window manager that never grants a request ends it at a time limit.
  bool placing_ = true;
  bool show_when_built_ = false;
  bool focus_when_built_ = false;
  bool mapped_ = false;
  bool want_mapped_ = false;
  std::optional<bool> want_maximized_;
  std::optional<bool> want_fullscreen_;
  static constexpr guint placing_limit_ms = 10000;
  // How long the window manager has to say what frame it will give.
  static constexpr std::chrono::milliseconds frame_answer_limit{1000};
  glib::SourceId placing_timer_;
  UserActivations activations_;
  std::string own_host_;
  NavigationJudge navigation_;
  std::set<EndpointCall*> reading_;
  CallMarks marks_;
  Popups popups_;
};

class GtkEngine final : public Engine {
 public:
  GtkEngine() = default;
  GtkEngine(const GtkEngine&) = delete;
  GtkEngine& operator=(const GtkEngine&) = delete;
  ~GtkEngine() override;

  Result<void> init(const std::string& program_name) override;
  Result<std::unique_ptr<EngineWindow>> create_window(const EngineWindowSpec& spec, WindowHost host) override;
  int run_loop(std::function<void()> on_ready) override;
  void quit_loop(int code) override;
  void post(std::function<void()> task) override;

  // A fatal error must not unwind through GTK's C frames: callbacks run in
  // here catch it and stop the loop, and run_loop throws it again on the UI
  // thread.
  template <class F>
  auto guarded(F&& body) -> decltype(body()) {
    try {
      return body();
    } catch (const PanicUnwind&) {
      if (!pending_panic_) pending_panic_ = std::current_exception();
      if (loop_) g_main_loop_quit(loop_.get());
    }
    if constexpr (!std::is_void_v<decltype(body())>) return decltype(body()){};
  }
  bool stopping() const { return pending_panic_ != nullptr; }

  [[noreturn]] void end_process(int code) override;

  std::string_view os_name() const override { return "linux"; }

  WebKitWebContext* context_for(const std::filesystem::path& data_directory);
  // The permission prompts of the context's web views; made with the context.
  PermissionPrompts& permission_prompts() { return *permission_prompts_; }

  const std::string& secret() const { return secret_; }

  void track(WebKitWebView* webview, WebviewWindow* window) { views_[webview] = window; }
  void untrack(WebKitWebView* webview) {
    views_.erase(webview);
    abandon_downloads(webview);
  }
  // A popup's web view, whose downloads the window that opened it handles.
  void track_popup(WebKitWebView* webview, WebviewWindow* opener) { popup_views_[webview] = opener; }
  void untrack_popup(WebKitWebView* webview) {
    popup_views_.erase(webview);
    abandon_downloads(webview);
  }
  // The window whose handlers serve `webview`'s downloads.
  WebviewWindow* download_window(WebKitWebView* webview) const {
    if (auto it = views_.find(webview); it != views_.end()) return it->second;
    auto popup = popup_views_.find(webview);
    return popup != popup_views_.end() ? popup->second : nullptr;
  }

 private:
  static gboolean on_quit_signal(gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static void on_endpoint_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data);
  static void on_download_failed(WebKitDownload* download, GError*, gpointer data);
  static void on_download_finished(WebKitDownload* download, gpointer data);
  // Cancels the unfinished downloads of `view` (all when null) and removes
  // their reservations: the process may end before the webview reports back.
  void abandon_downloads(WebKitWebView* view);

  std::unique_ptr<GMainLoop, MainLoopUnref> loop_;
  glib::SourceId quit_signal_;
  // The posted tasks not yet run; they go with the engine. Posting may come
  // from any thread.
  std::mutex posted_lock_;
  std::set<guint> posted_;
  std::exception_ptr pending_panic_;
  glib::Object<WebKitWebContext> context_;
  std::unique_ptr<PermissionPrompts> permission_prompts_;
  std::map<WebKitWebView*, WebviewWindow*> views_;
  std::map<WebKitWebView*, WebviewWindow*> popup_views_;               // never reach the page bridge
  std::map<WebKitDownload*, glib::Object<WebKitDownload>> downloads_;  // unfinished
  // Hex, so that it is a valid Content-Type parameter value.
  std::string secret_ = [] {
    std::string out;
    for (char c : make_bridge_key()) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
    return out;
  }();
  bool quit_ = false;
  int code_ = 0;

  friend class WebviewWindow;
};

}  // namespace velmor::framework::gtk
