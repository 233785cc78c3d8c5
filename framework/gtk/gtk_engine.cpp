#include "framework/gtk/gtk_engine.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/detail/script_text.hpp"
#include "framework/gtk/navigation_judge.hpp"
#include "framework/gtk/relay_js.hpp"
#include "framework/gtk/user_activation.hpp"
#include "framework/gtk/wm_frame.hpp"
#include "framework/page_bridge.hpp"
#include "lib/core/panic.hpp"
#include "lib/url/url.hpp"
#include "platform/desktop.hpp"
#include "platform/download_staging.hpp"
#include "platform/files.hpp"
#include "platform/linux/glib_holders.hpp"

namespace velmor::framework::gtk {

namespace {

namespace glib = platform::glib;

using UserScript = glib::Boxed<WebKitUserScript, webkit_user_script_get_type>;
using MessageReply = glib::Boxed<WebKitScriptMessageReply, webkit_script_message_reply_get_type>;

struct MainLoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

// The endpoint answers a call in its body; the status tells success (200)
// from failure.
constexpr guint answer_ok = 200;
constexpr guint answer_failed = 400;
constexpr std::string_view secret_parameter = "key";

std::string relay_script(std::string_view secret) {
  const std::string ok = std::to_string(answer_ok);
  return detail::fill_script(relay_js(), {{"HANDLER", bridge_handler},
                                          {"SCHEME", bridge_scheme},
                                          {"PARAMETER", secret_parameter},
                                          {"SECRET", secret},
                                          {"OK", ok},
                                          {"REQUEST", bridge_request_event},
                                          {"REPLY", bridge_reply_event},
                                          {"READY", bridge_ready_event},
                                          {"PING", bridge_ping_event},
                                          {"MALFORMED", malformed_call_text}});
}

std::int32_t scaled(int logical, int scale) { return static_cast<std::int32_t>(logical * scale); }
int unscaled(double physical, int scale) { return static_cast<int>(std::lround(physical / std::max(scale, 1))); }

std::string path_from_uri(const char* uri) {
  if (!uri) return {};
  glib::Text path(g_filename_from_uri(uri, nullptr, nullptr));
  return path ? path.get() : uri;
}

class GtkEngine;

struct DownloadState {
  WindowHost* host = nullptr;  // owned by the window; valid while the window is
  std::string url;
  bool failed = false;
  bool cancelled = false;  // refused at its start: no finished report
  // The handler's reservation, an empty file the download ends in. The
  // webview writes (with its own partial file) into a private folder beside
  // it, so that it never creates, replaces or removes any other file.
  std::filesystem::path destination;
  platform::FileIdentity reserved;
  std::filesystem::path staging;
  bool settled = false;  // the file is in place, or everything is cleaned up
};

// The file the webview writes inside the private folder; short, so that the
// webview's partial-file suffix always fits.
constexpr const char* staged_name = "download";

DownloadState* download_state(WebKitDownload* download) {
  return static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), "velmor-download"));
}

struct EndpointCall;

using Send = std::function<void(bool ok, std::string json_text)>;

// What became of a call the endpoint took. Should its request fail on the
// page's side after all, the relay sends it again by message: that message
// gets this answer instead of running the call a second time.
struct Outcome {
  static constexpr std::size_t text_kept = 64 * 1024;
  bool answered = false;
  bool ok = false;
  std::optional<std::string> text;  // kept when short
  std::vector<Send> waiting;

  void answer(bool success, const std::string& json_text) {
    answered = true;
    ok = success;
    if (json_text.size() <= text_kept) text = json_text;
    for (auto& send : std::exchange(waiting, {})) give(send);
  }
  void give(const Send& send) const {
    send(text ? ok : false, text ? *text : nlohmann::json(malformed_call_text).dump());
  }
};

class WebviewWindow final : public EngineWindow {
 public:
  WebviewWindow(GtkEngine& engine, const EngineWindowSpec& spec, WindowHost host);
  ~WebviewWindow() override { release(); }

  Result<void> open(const EngineWindowSpec& spec);

  Result<PhysicalSize> inner_size() const override {
    if (!window_) return closed();
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return PhysicalSize{static_cast<std::uint32_t>(scaled(width, scale)),
                        static_cast<std::uint32_t>(scaled(height, scale))};
  }
  Result<void> set_inner_size(PhysicalSize size) override {
    if (!window_) return closed();
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    gtk_window_resize(window_, std::max(1, unscaled(size.width, scale)), std::max(1, unscaled(size.height, scale)));
    return {};
  }
  Result<PhysicalPosition> outer_position() const override {
    if (!window_) return closed();
    // Until the window system has placed the window, X reports its own origin.
    if (!have_geometry_ && requested_position_) return *requested_position_;
    if (auto frame = wm_frame_origin(window_)) return *frame;
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return PhysicalPosition{scaled(x, scale), scaled(y, scale)};
  }
  Result<void> set_outer_position(PhysicalPosition position) override {
    if (!window_) return closed();
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    gtk_window_move(window_, unscaled(position.x, scale), unscaled(position.y, scale));
    requested_position_ = position;
    return {};
  }
  Result<std::vector<Monitor>> available_monitors() const override {
    if (!window_) return closed();
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    std::vector<Monitor> monitors;
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle area{};
      gdk_monitor_get_geometry(monitor, &area);
      int scale = gdk_monitor_get_scale_factor(monitor);
      const char* model = gdk_monitor_get_model(monitor);
      monitors.push_back(Monitor{model ? model : fmt::format("monitor-{}", i),
                                 {scaled(area.x, scale), scaled(area.y, scale)},
                                 {static_cast<std::uint32_t>(scaled(area.width, scale)),
                                  static_cast<std::uint32_t>(scaled(area.height, scale))},
                                 static_cast<double>(scale)});
    }
    return monitors;
  }
  Result<double> scale_factor() const override {
    if (!window_) return closed();
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
  }
  Result<void> maximize() override {
    return act([&] {
      if (placing_) want_maximized_ = true;
      gtk_window_maximize(window_);
    });
  }
  Result<void> unmaximize() override {
    return act([&] {
      if (placing_) want_maximized_ = false;
      gtk_window_unmaximize(window_);
    });
  }
  Result<bool> is_maximized() const override {
    if (!window_) return closed();
    return gtk_window_is_maximized(window_) != FALSE;
  }
  Result<bool> is_minimized() const override { return state_has(GDK_WINDOW_STATE_ICONIFIED); }
  Result<void> set_fullscreen(bool on) override {
    return act([&] {
      if (placing_) want_fullscreen_ = on;
      on ? gtk_window_fullscreen(window_) : gtk_window_unfullscreen(window_);
    });
  }
  Result<bool> is_fullscreen() const override { return state_has(GDK_WINDOW_STATE_FULLSCREEN); }
  Result<void> set_decorations(bool on) override {
    return act([&] { gtk_window_set_decorated(window_, on); });
  }
  Result<bool> is_decorated() const override {
    if (!window_) return closed();
    return gtk_window_get_decorated(window_) != FALSE;
  }
  Result<bool> is_visible() const override {
    if (!window_) return closed();
    return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
  }
  Result<void> show() override {
    return act([&] {
      if (placing_) want_mapped_ = true;
      gtk_widget_show_all(GTK_WIDGET(window_));
    });
  }
  Result<void> hide() override {
    return act([&] { gtk_widget_hide(GTK_WIDGET(window_)); });
  }
  Result<void> set_focus() override {
    return act([&] { gtk_window_present(window_); });
  }
  Result<std::string> title() const override {
    if (!window_) return closed();
    const char* title = gtk_window_get_title(window_);
    return std::string(title ? title : "");
  }
  Result<void> close() override {
    return act([&] { gtk_window_close(window_); });
  }
  Result<void> finish_build() override {
    return act([&] {
      if (!show_when_built_) return;
      want_mapped_ = true;
      gtk_widget_show_all(GTK_WIDGET(window_));
      if (focus_when_built_) gtk_window_present(window_);
    });
  }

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

  // Calls of the endpoint whose body is still being read.
  void reading(EndpointCall* call) { reading_.insert(call); }
  void read(EndpointCall* call) { reading_.erase(call); }
  // The marks of the calls the endpoint took, the latest ones.
  void took(std::string mark, std::shared_ptr<Outcome> outcome);
  std::shared_ptr<Outcome> taken(const std::string& mark) const {
    auto found = taken_.find(mark);
    return found == taken_.end() ? nullptr : found->second;
  }

 private:
  static std::unexpected<Error> closed() { return std::unexpected(Error("the window is closed")); }
  template <class F>
  Result<void> act(F&& change) {
    if (!window_) return closed();
    change();
    return {};
  }
  Result<bool> state_has(GdkWindowState flag) const {
    if (!window_) return closed();
    return (state_ & flag) != 0;
  }
  void emit(const WindowEvent& event) {
    if (auto listener = host_.window_event) listener(event);
  }
  void settle_later() {
    if (settle_timer_) g_source_remove(settle_timer_);
    settle_timer_ = g_timeout_add(settle_delay_ms, on_settled, this);
  }
  bool placed() const;
  void end_placing();
  void stop_timers() {
    for (guint* timer : {&settle_timer_, &placing_timer_}) {
      if (*timer) g_source_remove(*timer);
      *timer = 0;
    }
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
  guint settle_timer_ = 0;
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
  guint placing_timer_ = 0;
  UserActivations activations_;
  std::string own_host_;
  NavigationJudge navigation_;
  std::set<EndpointCall*> reading_;
  static constexpr std::size_t marks_kept = 4096;
  std::deque<std::string> marks_;
  std::unordered_map<std::string, std::shared_ptr<Outcome>> taken_;
};

class GtkEngine final : public Engine {
 public:
  Result<void> init() override {
    if (::syscall(SYS_gettid) != ::getpid()) {
      velmor::panic("the UI runtime can only be created on the main thread");
    }
    if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialise GTK: cannot open the display");
    loop_.reset(g_main_loop_new(nullptr, FALSE));
    // The system asking the program to end (logout, shutdown) stops the loop
    // like the quit message does on Windows: exit code 0, with the exit report.
    g_unix_signal_add(SIGTERM, on_quit_signal, this);
    return {};
  }

  Result<std::unique_ptr<EngineWindow>> create_window(const EngineWindowSpec& spec, WindowHost host) override {
    auto window = std::make_unique<WebviewWindow>(*this, spec, std::move(host));
    if (auto opened = window->open(spec); !opened) return std::unexpected(opened.error());
    return std::unique_ptr<EngineWindow>(std::move(window));
  }

  int run_loop(std::function<void()> on_ready) override {
    on_ready();
    if (!quit_) g_main_loop_run(loop_.get());
    abandon_downloads(nullptr);
    if (pending_panic_) std::rethrow_exception(std::exchange(pending_panic_, nullptr));
    return code_;
  }

  void quit_loop(int code) override {
    if (quit_) return;
    quit_ = true;
    code_ = code;
    if (loop_) g_main_loop_quit(loop_.get());
  }

  void post(std::function<void()> task) override {
    struct Posted {
      GtkEngine* engine;
      std::function<void()> task;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* posted = static_cast<Posted*>(data);
          posted->engine->guarded(posted->task);
          return G_SOURCE_REMOVE;
        },
        new Posted{this, std::move(task)}, [](gpointer data) { delete static_cast<Posted*>(data); });
  }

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

  [[noreturn]] void end_process(int code) override {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
  }

  std::string_view os_name() const override { return "linux"; }

  WebKitWebContext* context_for(const std::filesystem::path& data_directory) {
    if (context_) return context_.get();
    if (data_directory.empty()) {
      context_.reset(webkit_web_context_new());
    } else {
      std::string data = data_directory.string();
      std::string cache = (data_directory / "cache").string();
      glib::Object<WebKitWebsiteDataManager> manager(
          WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                   data.c_str(), "base-cache-directory", cache.c_str(), nullptr)));
      context_.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
    }
    g_signal_connect(context_.get(), "download-started", G_CALLBACK(on_download_started), this);
    webkit_web_context_register_uri_scheme(context_.get(), bridge_scheme, on_endpoint_request, this, nullptr);
    // Secure, so an https page's relay may reach it; CORS-enabled, so it can
    // read the answer.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, bridge_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, bridge_scheme);
    return context_.get();
  }

  const std::string& secret() const { return secret_; }

  void track(WebKitWebView* webview, WebviewWindow* window) { views_[webview] = window; }
  void untrack(WebKitWebView* webview) {
    views_.erase(webview);
    abandon_downloads(webview);
  }

 private:
  static gboolean on_quit_signal(gpointer self) {
    static_cast<GtkEngine*>(self)->quit_loop(0);
    return G_SOURCE_REMOVE;
  }
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static void on_endpoint_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data);
  static void on_download_failed(WebKitDownload* download, GError*, gpointer data);
  static void on_download_finished(WebKitDownload* download, gpointer data);
  // Cancels the unfinished downloads of `view` (all when null) and removes
  // their reservations: the process may end before the webview reports back.
  void abandon_downloads(WebKitWebView* view);

  std::unique_ptr<GMainLoop, MainLoopUnref> loop_;
  std::exception_ptr pending_panic_;
  glib::Object<WebKitWebContext> context_;
  std::map<WebKitWebView*, WebviewWindow*> views_;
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


WebviewWindow::WebviewWindow(GtkEngine& engine, const EngineWindowSpec& spec, WindowHost host)
    : engine_(engine), host_(std::move(host)), own_host_(spec.own_host),
      navigation_([this](const std::string& address, bool may_hand_off) { return ask(address, may_hand_off); },
                  [this] { return engine_.stopping(); },
                  ActivationGate{[this] { return activations_.any(ActivationClock::now(), false); },
                                 [this] { return activations_.any(ActivationClock::now(), true); }}) {}

Result<void> WebviewWindow::open(const EngineWindowSpec& spec) {
  content_.reset(webkit_user_content_manager_new());
  for (const auto& script : spec.scripts) {
    UserScript user_script(webkit_user_script_new(script.source.c_str(),
                                                  script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                                         : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content_.get(), user_script.get());
  }
  std::string relay = relay_script(engine_.secret());
  UserScript relay_user_script(webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                                bridge_world, nullptr, nullptr));
  webkit_user_content_manager_add_script(content_.get(), relay_user_script.get());
  g_signal_connect(content_.get(), (std::string("script-message-with-reply-received::") + bridge_handler).c_str(),
                   G_CALLBACK(on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), bridge_handler,
                                                                              bridge_world)) {
    content_.reset();
    return fail("failed to register the page bridge handler");
  }

  WebKitWebContext* context = engine_.context_for(spec.data_directory);
  webview_ = glib::adopt_sunk(WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_.get(), nullptr)));
  if (!webview_) return fail("failed to create the webview");
  if (spec.user_agent) {
    webkit_settings_set_user_agent(webkit_web_view_get_settings(webview_.get()), spec.user_agent->c_str());
  }

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, spec.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(std::lround(spec.inner_size.width)),
                              static_cast<int>(std::lround(spec.inner_size.height)));
  if (spec.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(spec.min_inner_size->width));
    hints.min_height = static_cast<int>(std::lround(spec.min_inner_size->height));
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window_, spec.resizable);
  gtk_window_set_decorated(window_, spec.decorations);
  if (spec.center) center(spec.inner_size);
  if (spec.icon && spec.icon->width > 0 &&
      spec.icon->rgba.size() >= std::size_t{spec.icon->width} * spec.icon->height * 4) {
    glib::Bytes bytes(g_bytes_new(spec.icon->rgba.data(), spec.icon->rgba.size()));
    glib::Object<GdkPixbuf> pixbuf(
        gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(spec.icon->width),
                                  static_cast<int>(spec.icon->height), static_cast<int>(spec.icon->width * 4)));
    gtk_window_set_icon(window_, pixbuf.get());
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(webview_.get()));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(webview_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(webview_.get(), "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(webview_.get(), "load-changed", G_CALLBACK(on_load_changed), this);
  engine_.track(webview_.get(), this);

  placing_timer_ = g_timeout_add(placing_limit_ms, on_placing_limit, this);
  show_when_built_ = spec.visible;
  focus_when_built_ = spec.focused;
  // Subscriptions first, so the first load is announced like every later one.
  webkit_web_view_load_uri(webview_.get(), spec.url.c_str());
  return {};
}

// Placed here rather than left to GTK's own centring, which happens only when
// the window is mapped: the window then reports its place at once. It is the
// whole window, frame and all, that stands in the centre.
void WebviewWindow::center(LogicalSize inner) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (!primary && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
  if (!primary) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    return;
  }
  GdkRectangle area{};
  gdk_monitor_get_geometry(primary, &area);
  const int scale = std::max(gtk_widget_get_scale_factor(GTK_WIDGET(window_)), 1);
  // GTK places a window by its frame's corner, in its own (unscaled) pixels;
  // the window manager measures the frame in the screen's.
  FrameExtents frame;
  if (gtk_window_get_decorated(window_)) {
    if (auto told = requested_frame_extents(window_, frame_answer_limit)) {
      frame = {told->left / scale, told->right / scale, told->top / scale, told->bottom / scale};
    }
  }
  const auto dimension = [](double logical) { return static_cast<std::uint32_t>(std::max(0L, std::lround(logical))); };
  const PhysicalPosition corner = centred_outer_origin(
      {area.x, area.y},
      {static_cast<std::uint32_t>(std::max(area.width, 0)), static_cast<std::uint32_t>(std::max(area.height, 0))},
      {dimension(inner.width), dimension(inner.height)}, frame);
  gtk_window_move(window_, corner.x, corner.y);
  requested_position_ = PhysicalPosition{scaled(corner.x, scale), scaled(corner.y, scale)};
}

void WebviewWindow::release() {
  host_ = WindowHost{};
  abandon_reads();
  stop_timers();
  if (webview_) {
    engine_.untrack(webview_.get());
    g_signal_handlers_disconnect_by_data(webview_.get(), this);
  }
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_.get(), this);
    webkit_user_content_manager_unregister_script_message_handler_in_world(content_.get(), bridge_handler,
                                                                           bridge_world);
  }
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    ::GtkWindow* window = window_;
    window_ = nullptr;
    gtk_widget_destroy(GTK_WIDGET(window));
  }
  webview_.reset();
  content_.reset();
}

gboolean WebviewWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  window->engine_.guarded([window] { window->emit({WindowEvent::Kind::CloseRequested, {}, {}}); });
  return FALSE;
}

void WebviewWindow::on_destroy(GtkWidget* widget, gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  // GTK is destroying the widget: forget it so release() does not destroy it
  // again, and hear nothing more from it (the reports below may free us).
  g_signal_handlers_disconnect_by_data(widget, self);
  window->stop_timers();
  window->window_ = nullptr;
  window->engine_.guarded([window] { window->emit({WindowEvent::Kind::Destroyed, {}, {}}); });
}

// A window manager may answer one request (a maximize) with several
// configures, the first an intermediate frame change; reports wait until the
// configures have settled so the window's listeners see one move.
gboolean WebviewWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  window->configured_ = true;
  window->settle_later();
  return FALSE;
}

bool WebviewWindow::placed() const {
  auto reached = [this](const std::optional<bool>& wanted, GdkWindowState flag) {
    return !wanted || *wanted == ((state_ & flag) != 0);
  };
  return (mapped_ || !want_mapped_) && reached(want_maximized_, GDK_WINDOW_STATE_MAXIMIZED) &&
         reached(want_fullscreen_, GDK_WINDOW_STATE_FULLSCREEN);
}

// Where the placing left the window is the ground later reports compare with.
void WebviewWindow::end_placing() {
  placing_ = false;
  if (placing_timer_) g_source_remove(placing_timer_);
  placing_timer_ = 0;
  auto size = inner_size();
  auto position = outer_position();
  if (size) last_size_ = *size;
  if (position) last_position_ = *position;
}

gboolean WebviewWindow::on_settled(gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  window->settle_timer_ = 0;
  window->engine_.guarded([window] {
    if (!window->window_) return;
    if (window->configured_) window->have_geometry_ = true;
    if (window->placing_) {
      if (window->placed()) window->end_placing();
      return;
    }
    auto size = window->inner_size();
    auto position = window->outer_position();
    if (!size || !position) return;
    if (*size != window->last_size_) {
      window->last_size_ = *size;
      window->emit({WindowEvent::Kind::Resized, *size, {}});
    }
    if (*position != window->last_position_) {
      window->last_position_ = *position;
      window->emit({WindowEvent::Kind::Moved, {}, *position});
    }
  });
  return G_SOURCE_REMOVE;
}

namespace {
// Addresses that the webview loads itself produce a response; the others
// (mailto:, tel:, schemes of other programs) never do.
bool loads_itself(const char* uri) {
  if (!uri) return false;
  std::string_view text(uri);
  for (std::string_view scheme : {"http:", "https:", "about:", "data:", "blob:", "file:"}) {
    if (text.size() >= scheme.size() && g_ascii_strncasecmp(uri, scheme.data(), scheme.size()) == 0) return true;
  }
  return false;
}

// At a server redirect of the main frame the webview already reports the new
// hop as its address; a frame's redirect leaves it on the main document.
bool main_frame_redirect(WebKitWebView* view, WebKitNavigationAction* action, const std::string& address) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
    const char* destination = soup_message_headers_get_one(headers, "Sec-Fetch-Dest");
    if (destination && g_ascii_strcasecmp(destination, "document") != 0) return false;
  }
  const char* current = webkit_web_view_get_uri(view);
  return current && without_fragment(current) == without_fragment(address);
}

bool same_document(WebKitWebView* view, const std::string& address) {
  const char* current = webkit_web_view_get_uri(view);
  return current && address.find('#') != std::string::npos && without_fragment(current) == without_fragment(address);
}

// What the product's webview saves instead of showing: a response it cannot
// display, unless it is an error or carries no content.
bool downloads_instead(WebKitResponsePolicyDecision* decision) {
  if (webkit_response_policy_decision_is_mime_type_supported(decision)) return false;
  guint status = webkit_uri_response_get_status_code(webkit_response_policy_decision_get_response(decision));
  return status == 0 || (status >= 200 && status < 300 && status != 204 && status != 205);
}
}  // namespace

// The window system's own map, which GDK's state shows before it comes.
gboolean WebviewWindow::on_map(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  window->mapped_ = true;
  if (window->placing_) window->settle_later();
  return FALSE;
}

gboolean WebviewWindow::on_placing_limit(gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  window->placing_timer_ = 0;
  if (window->placing_ && window->window_) window->end_placing();
  return G_SOURCE_REMOVE;
}

gboolean WebviewWindow::on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri, GError* error,
                                       gpointer self) {
  // Cancelled loads (a refused navigation, a download) show nothing.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD)) {
    return FALSE;
  }
  // A document that has come, even in part, stays as it is, and not the
  // engine's error page either: what the user has been shown is not taken
  // away, and the page scripts that run in it (the offline retry screen's look
  // at it among them) decide about it as about any other.
  if (event == WEBKIT_LOAD_COMMITTED) return TRUE;
  auto* window = static_cast<WebviewWindow*>(self);
  std::string address = failing_uri ? failing_uri : "";
  switch (window->navigation_.failed(address, loads_itself(failing_uri))) {
    case Verdict::Proceed: break;
    case Verdict::Refuse: return TRUE;
    case Verdict::HandOver: window->hand_to_system(address); return TRUE;
  }
  // No document came: an empty one at the failed address, as a page that
  // never came, instead of the engine's error page, so that the page scripts
  // run there and the retry screen replaces it.
  webkit_web_view_load_html(view, "<!doctype html><html><head></head><body></body></html>", failing_uri);
  return TRUE;
}

void WebviewWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  if (event == WEBKIT_LOAD_STARTED) {
    window->navigation_.started();
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    window->navigation_.committed();
  } else if (event == WEBKIT_LOAD_REDIRECTED) {
    const char* uri = webkit_web_view_get_uri(view);
    if (window->navigation_.redirected(uri ? uri : "") != Verdict::Proceed) webkit_web_view_stop_loading(view);
  }
}

gboolean WebviewWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  window->state_ = event->new_window_state;
  // Being maximized may come without a configure of its own.
  if (window->placing_) window->settle_later();
  return FALSE;
}

bool WebviewWindow::ask(const std::string& address, bool may_hand_off) {
  const bool allow = engine_.guarded([&]() -> bool {
    auto starting = host_.navigation_starting;
    return !starting || starting(address, may_hand_off);
  });
  return allow && !engine_.stopping();
}

gboolean WebviewWindow::carry_out(Verdict verdict, WebKitPolicyDecision* decision, const std::string& address) {
  if (verdict == Verdict::Proceed) return FALSE;
  if (verdict == Verdict::HandOver) hand_to_system(address);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// As the product's webview does for an address that stays but that it cannot
// show: the system's handler for its scheme gets it; whether one exists is not
// the window's concern.
void WebviewWindow::hand_to_system(const std::string& address) {
  auto parsed = url::parse(address);
  (void)platform::open_with_default_handler(parsed ? parsed->href() : address);
}

gboolean WebviewWindow::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    NavigationAction read;
    read.address = uri ? uri : "";
    read.redirect = webkit_navigation_action_is_redirect(action) != FALSE;
    if (read.redirect) {
      read.main_frame_redirect = main_frame_redirect(view, action, read.address);
      // The webview still reports the navigation's first address as its resource.
      WebKitWebResource* first = webkit_web_view_get_main_resource(view);
      if (const char* first_uri = first ? webkit_web_resource_get_uri(first) : nullptr) read.first_address = first_uri;
    }
    const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
    read.link_or_form = kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED;
    read.loads_itself = loads_itself(uri);
    read.same_document = same_document(view, read.address);
    return window->carry_out(window->navigation_.action(read), decision, read.address);
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    std::string address = uri ? uri : "";
    if (window->carry_out(window->navigation_.response(address), decision, address)) return TRUE;
  }
  if (downloads_instead(response)) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  return FALSE;  // the engine's own handling goes on (show, or download)
}

namespace {
// The text of a JSC string as UTF-8 (the one copy the engine's API makes).
glib::Bytes text_of(JSCValue* array, guint index) {
  glib::Object<JSCValue> item(jsc_value_object_get_property_at_index(array, index));
  return glib::Bytes(item && jsc_value_is_string(item.get()) ? jsc_value_to_string_as_bytes(item.get()) : nullptr);
}

std::string_view view_of(const glib::Bytes& text) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(text.get(), &size));
  return {data ? data : "", size};
}

std::vector<std::uint8_t> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  gint state = 0;
  guint save = 0;
  out.resize(g_base64_decode_step(text.data(), text.size(), out.data(), &state, &save));
  return out;
}

// The head the bridge wrote: {id, key, cmd, kind}.
bool read_head(std::string_view text, IncomingCall& call, std::string& kind) {
  auto head = nlohmann::json::parse(text, nullptr, false);
  if (!head.is_object() || !head.value("key", nlohmann::json()).is_string() ||
      !head.value("cmd", nlohmann::json()).is_string() || !head.value("kind", nlohmann::json()).is_string()) {
    return false;
  }
  call.key = head["key"].get<std::string>();
  call.command = head["cmd"].get<std::string>();
  kind = head["kind"].get<std::string>();
  return kind == "json" || kind == "bytes";
}

// Puts the body in place: a JSON text stays in its buffer, which the framework
// reads (off the UI thread when it is large) and lets go.
void take_body(IncomingCall& call, const std::string& kind, std::shared_ptr<const void> owner, std::string_view text) {
  if (kind == "bytes") {
    call.body = decode_base64(text);
    return;
  }
  call.json_text = JsonText{std::move(owner), text};
}

// A page call: [head, body, frame address, frame origin, mark], the last three
// added by the relay from its own world. The body's text is handed on unread.
bool read_call(JSCValue* value, IncomingCall& call, std::string& mark) {
  if (!jsc_value_is_array(value)) return false;
  glib::Bytes head_text = text_of(value, 0);
  glib::Bytes url = text_of(value, 2);
  glib::Bytes origin = text_of(value, 3);
  glib::Bytes marked = text_of(value, 4);
  if (!head_text || !url || !origin || !marked) return false;
  std::string kind;
  const bool ok = read_head(view_of(head_text), call, kind);
  call.frame_url = std::string(view_of(url));
  call.frame_origin = std::string(view_of(origin));
  mark = std::string(view_of(marked));
  if (!ok) return false;
  glib::Bytes body = text_of(value, 1);
  if (!body) return false;
  const std::string_view text = view_of(body);
  take_body(call, kind, std::shared_ptr<GBytes>(std::move(body)), text);
  return true;
}
}  // namespace

namespace {
// The answer to one message of the relay. Should nobody give it, the page's
// call is refused as closed when the last holder lets go.
class MessageAnswer {
 public:
  MessageAnswer(JSCContext* js, WebKitScriptMessageReply* reply)
      : js_(glib::add_ref(js)), reply_(glib::add_boxed_ref<webkit_script_message_reply_get_type>(reply)) {}
  MessageAnswer(const MessageAnswer&) = delete;
  MessageAnswer& operator=(const MessageAnswer&) = delete;
  ~MessageAnswer() { send(false, nlohmann::json(window_closed_text).dump()); }

  void send(bool ok, const std::string& text) {
    if (!reply_) return;
    MessageReply reply = std::move(reply_);
    glib::Object<JSCContext> js = std::move(js_);
    glib::Object<JSCValue> answer(
        jsc_value_new_array(js.get(), G_TYPE_BOOLEAN, ok ? TRUE : FALSE, G_TYPE_STRING, text.c_str(), G_TYPE_NONE));
    webkit_script_message_reply_return_value(reply.get(), answer.get());
  }

 private:
  glib::Object<JSCContext> js_;
  MessageReply reply_;
};
}  // namespace

gboolean WebviewWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                          gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  auto answer = std::make_shared<MessageAnswer>(jsc_value_get_context(value), reply);
  Send send = [answer](bool ok, std::string text) { answer->send(ok, text); };

  if (jsc_value_is_string(value)) {
    glib::Text raw(jsc_value_to_string(value));
    auto envelope = nlohmann::json::parse(raw.get(), nullptr, false);
    if (envelope.is_object() && envelope.value("activation", nlohmann::json()).is_string()) {
      window->navigation_.activating(envelope["activation"].get<std::string>());
      send(true, "null");
      return TRUE;
    }
    if (envelope.is_object() && envelope.value("input", nlohmann::json()).is_string()) {
      window->user_input(envelope);
      send(true, "null");
      return TRUE;
    }
    if (envelope.is_object() && envelope.value("admit", nlohmann::json()).is_string()) {
      window->admit(envelope, send);
      return TRUE;
    }
  }
  IncomingCall call;
  std::string mark;
  // A call that reached the endpoint already is not run again, whatever became
  // of its request.
  if (!read_call(value, call, mark)) {
    send(false, nlohmann::json(malformed_call_text).dump());
    return TRUE;
  }
  if (auto outcome = window->taken(mark)) {
    if (outcome->answered) {
      outcome->give(send);
    } else {
      outcome->waiting.push_back(send);
    }
    return TRUE;
  }
  window->engine_.guarded([&] {
    auto dispatch = window->host_.page_call;
    if (dispatch) {
      dispatch(std::move(call), send);
    } else {
      send(false, nlohmann::json(window_closed_text).dump());
    }
  });
  return TRUE;
}

void WebviewWindow::user_input(const nlohmann::json& report) {
  std::vector<std::string> origins{report["input"].get<std::string>()};
  if (auto ancestors = report.find("ancestors"); ancestors != report.end() && ancestors->is_array()) {
    for (const auto& origin : *ancestors) {
      if (origin.is_string()) origins.push_back(origin.get<std::string>());
    }
  }
  activations_.record(std::move(origins), ActivationClock::now());
}

bool WebviewWindow::may_download(WebKitDownload* download) {
  DownloadStart start;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  start.address = uri ? uri : "";
  if (SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr) {
    if (const char* referrer = soup_message_headers_get_one(headers, "Referer")) start.referrer = referrer;
    if (const char* destination = soup_message_headers_get_one(headers, "Sec-Fetch-Dest")) {
      start.destination = destination;
    }
  }
  const DownloadNeed need = download_need(start, own_host_);
  const auto now = ActivationClock::now();
  switch (need.kind) {
    case DownloadNeed::Kind::nothing: return true;
    case DownloadNeed::Kind::of_origin: return activations_.of_origin(need.origin, now, true);
    case DownloadNeed::Kind::any: return activations_.any(now, true);
  }
  return false;
}

void WebviewWindow::admit(const nlohmann::json& report, const Send& send) {
  IncomingCall head;
  std::string kind;
  const auto url = report.value("url", nlohmann::json());
  const auto origin = report.value("origin", nlohmann::json());
  if (!url.is_string() || !origin.is_string() || !read_head(report["admit"].get<std::string>(), head, kind)) {
    send(false, nlohmann::json(malformed_call_text).dump());
    return;
  }
  head.frame_url = url.get<std::string>();
  head.frame_origin = origin.get<std::string>();
  auto refusal_of = host_.page_call_refusal;
  std::optional<std::string> refusal = nlohmann::json(window_closed_text).dump();
  if (refusal_of) refusal = engine_.guarded([&] { return refusal_of(head); });
  if (!refusal && engine_.stopping()) refusal = nlohmann::json(window_closed_text).dump();
  send(!refusal, refusal ? *refusal : "null");
}

void WebviewWindow::took(std::string mark, std::shared_ptr<Outcome> outcome) {
  if (marks_.size() >= marks_kept) {
    taken_.erase(marks_.front());
    marks_.pop_front();
  }
  if (!taken_.emplace(mark, std::move(outcome)).second) return;
  marks_.push_back(std::move(mark));
}

namespace {
constexpr std::string_view endpoint_refused_text = "the request was refused";

// The one answer of a request to the endpoint, given when nobody else gives it.
class EndpointAnswer {
 public:
  EndpointAnswer(WebKitURISchemeRequest* request, std::string allowed_origin)
      : request_(glib::add_ref(request)), allowed_origin_(std::move(allowed_origin)) {}
  EndpointAnswer(const EndpointAnswer&) = delete;
  EndpointAnswer& operator=(const EndpointAnswer&) = delete;
  ~EndpointAnswer() { finish(false, nlohmann::json(window_closed_text).dump()); }

  void finish(bool ok, std::string text) { finish(ok ? answer_ok : answer_failed, std::move(text)); }
  void finish(guint status, std::string text) {
    if (!request_) return;
    glib::Object<WebKitURISchemeRequest> request = std::move(request_);
    if (outcome_) std::exchange(outcome_, nullptr)->answer(status == answer_ok, text);
    const gsize size = text.size();
    auto* held = new std::string(std::move(text));
    glib::Bytes bytes(g_bytes_new_with_free_func(
        held->data(), size, [](gpointer data) { delete static_cast<std::string*>(data); }, held));
    glib::Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    glib::Object<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), "application/json; charset=utf-8");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", allowed_origin_.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request.get(), response.get());
  }

  void track(std::shared_ptr<Outcome> outcome) { outcome_ = std::move(outcome); }

 private:
  glib::Object<WebKitURISchemeRequest> request_;
  std::string allowed_origin_;
  std::shared_ptr<Outcome> outcome_;
};

// Whether the Content-Type holds the secret as its parameter.
bool holds_secret(const char* content_type, std::string_view secret) {
  if (!content_type) return false;
  bool found = false;
  glib::Strv parts(g_strsplit(content_type, ";", -1));
  for (gchar** part = parts.get(); *part; ++part) {
    std::string_view item = g_strstrip(*part);
    auto equals = item.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = item.substr(0, equals), value = item.substr(equals + 1);
    if (g_ascii_strncasecmp(name.data(), secret_parameter.data(), name.size()) != 0 ||
        name.size() != secret_parameter.size()) {
      continue;
    }
    // Every byte compared, so the time taken says nothing of the secret.
    unsigned char differ = value.size() == secret.size() ? 0 : 1;
    for (std::size_t i = 0; i < value.size() && i < secret.size(); ++i) {
      differ |= static_cast<unsigned char>(value[i] ^ secret[i]);
    }
    found = differ == 0;
    break;
  }
  return found;
}

// A query parameter's decoded text, if it is there.
std::optional<std::string> parameter(GHashTable* parameters, const char* name) {
  const auto* value = parameters ? static_cast<const char*>(g_hash_table_lookup(parameters, name)) : nullptr;
  if (!value) return std::nullopt;
  return std::string(value);
}

constexpr gsize first_read = 64 * 1024;
constexpr gsize most_read = 8 * 1024 * 1024;
}  // namespace

// A call on its way in through the endpoint. Its body is copied out of the
// engine's stream on a GIO worker thread: a big body is hundreds of megabytes
// of fresh memory, and touching it on the UI thread stops the window. While
// the worker runs, the UI thread touches nothing here but `window`.
struct EndpointCall {
  GtkEngine* engine = nullptr;
  WebviewWindow* window = nullptr;  // null once the window is gone
  std::shared_ptr<EndpointAnswer> answer;
  IncomingCall call;
  std::string kind;
  glib::Object<GInputStream> body;
  glib::Object<GCancellable> cancellable{g_cancellable_new()};
  char* data = nullptr;  // malloc'd, grown in place
  gsize size = 0;
  gsize capacity = 0;
  bool out_of_memory = false;

  ~EndpointCall() { std::free(data); }

  static void read_all(GTask* task, gpointer, gpointer self, GCancellable* cancellable);
  static void on_read(GObject* source, GAsyncResult* result, gpointer self);

  void start_reading() {
    glib::Object<GTask> task(g_task_new(nullptr, cancellable.get(), on_read, this));
    g_task_set_task_data(task.get(), this, nullptr);
    g_task_run_in_thread(task.get(), read_all);
  }

  void deliver() {
    body.reset();
    WebviewWindow* to = std::exchange(window, nullptr);
    to->read(this);
    std::shared_ptr<const void> owner(std::exchange(data, nullptr),
                                      [](const void* bytes) { std::free(const_cast<void*>(bytes)); });
    take_body(call, kind, owner, std::string_view(static_cast<const char*>(owner.get()), size));
    owner.reset();
    std::shared_ptr<EndpointAnswer> reply = std::move(answer);
    engine->guarded([&] {
      auto dispatch = to->host().page_call;
      if (!dispatch) return;
      dispatch(std::move(call), [reply](bool ok, std::string text) { reply->finish(ok, std::move(text)); });
    });
  }
};

void EndpointCall::read_all(GTask* task, gpointer, gpointer self, GCancellable* cancellable) {
  auto* call = static_cast<EndpointCall*>(self);
  for (;;) {
    if (call->capacity - call->size < first_read) {
      const gsize wanted = std::max(call->capacity * 2, call->size + first_read);
      void* grown = std::realloc(call->data, wanted);
      if (!grown) {
        call->out_of_memory = true;
        g_task_return_boolean(task, FALSE);
        return;
      }
      call->data = static_cast<char*>(grown);
      call->capacity = wanted;
    }
    glib::ErrorPtr error;
    const gssize count = g_input_stream_read(call->body.get(), call->data + call->size,
                                             std::min(call->capacity - call->size, most_read), cancellable,
                                             glib::out(error));
    if (count < 0) {
      g_task_return_error(task, error.release());
      return;
    }
    if (count == 0) {
      g_task_return_boolean(task, TRUE);
      return;
    }
    call->size += static_cast<gsize>(count);
  }
}

void EndpointCall::on_read(GObject*, GAsyncResult* result, gpointer self) {
  auto* call = static_cast<EndpointCall*>(self);
  glib::ErrorPtr error;
  const bool whole = g_task_propagate_boolean(G_TASK(result), glib::out(error));
  if (call->out_of_memory) {
    GtkEngine* engine = call->engine;
    delete call;
    engine->guarded([] { velmor::panic("out of memory while reading a page call"); });
    return;
  }
  if (whole && call->window) {
    call->deliver();
  } else if (call->window) {
    call->window->read(call);
    call->answer->finish(false, nlohmann::json(malformed_call_text).dump());
  }
  // Without its window the call is answered as closed when it goes.
  delete call;
}

void WebviewWindow::abandon_reads() {
  for (EndpointCall* call : reading_) {
    call->window = nullptr;
    g_cancellable_cancel(call->cancellable.get());
  }
  reading_.clear();
}

// Takes a call only from a known web view, by POST, with the secret; the head,
// the frame's address and origin come in the address, the body as the request
// body. Anything else is refused before its body is read.
void GtkEngine::on_endpoint_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* engine = static_cast<GtkEngine*>(self);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  auto answer = std::make_shared<EndpointAnswer>(request, origin_header ? origin_header : "*");
  auto refuse = [&] { answer->finish(guint{403}, nlohmann::json(endpoint_refused_text).dump()); };

  auto view = engine->views_.find(webkit_uri_scheme_request_get_web_view(request));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (view == engine->views_.end() || !method || std::string_view(method) != "POST" ||
      !holds_secret(headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr, engine->secret_)) {
    refuse();
    return;
  }
  WebviewWindow* window = view->second;
  glib::Uri address(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED_QUERY, nullptr));
  const char* query = address ? g_uri_get_query(address.get()) : nullptr;
  glib::HashTable parameters(query ? g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr) : nullptr);
  auto head = parameter(parameters.get(), "head");
  auto url = parameter(parameters.get(), "url");
  auto origin = parameter(parameters.get(), "origin");
  auto mark = parameter(parameters.get(), "mark");

  auto* call = new EndpointCall{};
  call->engine = engine;
  call->answer = std::move(answer);
  if (!head || !url || !origin || !mark || !read_head(*head, call->call, call->kind)) {
    call->answer->finish(false, nlohmann::json(malformed_call_text).dump());
    delete call;
    return;
  }
  call->call.frame_url = std::move(*url);
  call->call.frame_origin = std::move(*origin);
  auto outcome = std::make_shared<Outcome>();
  call->answer->track(outcome);
  window->took(std::move(*mark), std::move(outcome));
  call->body.reset(webkit_uri_scheme_request_get_http_body(request));
  if (!call->body) {
    call->window = window;
    call->deliver();
    delete call;
    return;
  }
  if (const goffset announced = headers ? soup_message_headers_get_content_length(headers) : 0; announced > 0) {
    call->capacity = static_cast<gsize>(announced) + 1;
    call->data = static_cast<char*>(std::malloc(call->capacity));
    if (!call->data) velmor::panic("out of memory while reading a page call");
  }
  call->window = window;
  window->reading(call);
  call->start_reading();
}


void GtkEngine::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto* engine = static_cast<GtkEngine*>(self);
  WebKitWebView* view = webkit_download_get_web_view(download);
  auto it = engine->views_.find(view);
  // Cancelled here, before its destination is asked for, it writes nothing.
  // Sandboxed frames without allow-downloads the webview stops itself.
  if (it == engine->views_.end() || !it->second->may_download(download)) {
    webkit_download_cancel(download);
    return;
  }
  auto* state = new DownloadState{};
  state->host = &it->second->host();
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  state->url = uri ? uri : "";
  g_object_set_data_full(G_OBJECT(download), "velmor-download", state,
                         [](gpointer data) { delete static_cast<DownloadState*>(data); });
  engine->downloads_.emplace(download, glib::add_ref(download));
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), engine);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), engine);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), engine);
}

namespace {
DownloadState* state_of(WebKitDownload* download, GtkEngine& engine, std::map<WebKitWebView*, WebviewWindow*>& views) {
  (void)engine;
  auto* state = download_state(download);
  if (!state) return nullptr;
  // The webview must still be registered.
  WebKitWebView* view = webkit_download_get_web_view(download);
  auto it = views.find(view);
  if (it == views.end()) return nullptr;
  state->host = &it->second->host();
  return state;
}

// The reservation at `destination`: the empty file the handler created, or
// one created here where the handler chose a free path only. Anything else
// there is never written over.
std::optional<platform::FileIdentity> reservation_at(const std::filesystem::path& destination) {
  if (auto reserved = platform::empty_file_at(destination)) return reserved;
  auto created = platform::create_new_file(destination, {});
  if (!created || *created != platform::CreateOutcome::Created) return std::nullopt;
  return platform::empty_file_at(destination);
}

// Moves a completed download from its private folder into its reservation.
// Should another file have taken the reservation's place meanwhile, the
// handler is asked for a new destination rather than replacing that file.
bool place(GtkEngine& engine, DownloadState& state, WindowHost* host) {
  const std::filesystem::path staged = state.staging / staged_name;
  auto placed = platform::move_into_reservation(staged, state.destination, state.reserved);
  if (placed && *placed == platform::PlaceOutcome::Taken && host && host->download_starting) {
    auto starting = host->download_starting;
    auto again = engine.guarded([&] { return starting(state.url, state.destination); });
    if (!again || engine.stopping()) return false;
    auto reserved = reservation_at(*again);
    if (!reserved) return false;
    (void)platform::note_reservation(state.staging, *again, *reserved);
    placed = platform::move_into_reservation(staged, *again, *reserved);
    if (!placed || *placed != platform::PlaceOutcome::Placed) {
      platform::remove_reservation(*again, *reserved);
      return false;
    }
    state.destination = *again;
    state.reserved = *reserved;
  }
  return placed && *placed == platform::PlaceOutcome::Placed;
}

// The webview reports a body cut off before its announced length as
// completed; it is an interrupted download, as in the product's engine. An
// encoded body's announced length is not that of the bytes written.
bool cut_short(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return false;
  const guint64 announced = webkit_uri_response_get_content_length(response);
  if (announced == 0 || announced == G_MAXUINT64) return false;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  if (encoding && g_ascii_strcasecmp(encoding, "identity") != 0) return false;
  return webkit_download_get_received_data_length(download) != announced;
}

// Puts a completed download in place, or removes what a failed one left:
// the webview's files in the private folder, the folder, and the
// reservation while it is still the untouched empty file.
void settle(GtkEngine& engine, DownloadState& state, WindowHost* host, bool completed) {
  if (state.settled) return;
  state.settled = true;
  if (state.staging.empty()) return;
  if (completed && !place(engine, state, host)) state.failed = true;
  if (!completed) state.failed = true;
  // The reservation first: the folder's note names it until the folder goes.
  if (state.failed) platform::remove_reservation(state.destination, state.reserved);
  platform::remove_staging_folder(state.staging);
}
}  // namespace

gboolean GtkEngine::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* engine = static_cast<GtkEngine*>(data);
  DownloadState* state = state_of(download, *engine, engine->views_);
  if (!state || !state->host->download_starting) {
    webkit_download_cancel(download);
    return TRUE;
  }
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::filesystem::path proposed = std::filesystem::path(folder ? folder : g_get_home_dir()) /
                                   (suggested && *suggested ? suggested : "download");
  auto starting = state->host->download_starting;
  auto destination = engine->guarded([&] { return starting(state->url, proposed); });
  if (!destination || engine->stopping()) {
    state->cancelled = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  auto reserved = reservation_at(*destination);
  if (!reserved) {
    state->failed = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  state->destination = *destination;
  state->reserved = *reserved;
  auto staging = platform::create_staging_folder(*destination, *reserved);
  glib::Text uri(staging ? g_filename_to_uri((*staging / staged_name).c_str(), nullptr, nullptr) : nullptr);
  if (staging) state->staging = *staging;
  if (!uri) {
    // The reservation goes with the report of the failure.
    if (!staging) platform::remove_reservation(state->destination, state->reserved);
    state->failed = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void GtkEngine::on_download_failed(WebKitDownload* download, GError*, gpointer) {
  if (auto* state = download_state(download)) state->failed = true;
}

void GtkEngine::on_download_finished(WebKitDownload* download, gpointer data) {
  auto* engine = static_cast<GtkEngine*>(data);
  if (auto* raw = download_state(download); raw && !raw->settled) {
    DownloadState* state = state_of(download, *engine, engine->views_);
    if (!raw->failed && cut_short(download)) raw->failed = true;
    settle(*engine, *raw, state ? state->host : nullptr, !raw->failed);
    if (state && !state->cancelled && state->host->download_finished) {
      std::optional<std::filesystem::path> path;
      if (!state->failed) {
        path = state->staging.empty() ? std::filesystem::path(path_from_uri(webkit_download_get_destination(download)))
                                      : state->destination;
      }
      auto finished = state->host->download_finished;
      engine->guarded([&] { finished(state->url, path, !state->failed); });
    }
  }
  engine->downloads_.erase(download);
}

void GtkEngine::abandon_downloads(WebKitWebView* view) {
  std::vector<WebKitDownload*> listed;
  for (const auto& entry : downloads_) listed.push_back(entry.first);
  for (WebKitDownload* download : listed) {
    if (view && webkit_download_get_web_view(download) != view) continue;
    if (auto* state = download_state(download)) {
      state->cancelled = true;
      settle(*this, *state, nullptr, false);
    }
    auto found = downloads_.find(download);
    if (found == downloads_.end()) continue;
    glib::Object<WebKitDownload> held = std::move(found->second);
    downloads_.erase(found);
    webkit_download_cancel(download);
  }
}

}  // namespace

std::shared_ptr<Engine> make_engine() { return std::make_shared<GtkEngine>(); }

}  // namespace velmor::framework::gtk
