#include "framework/gtk/gtk_engine.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/json_reader.hpp"
#include "framework/page_bridge.hpp"
#include "lib/core/panic.hpp"
#include "lib/url/url.hpp"

namespace velmor::framework::gtk {

namespace {

// A fatal error must not unwind through GTK's C frames: callbacks catch it,
// stop the loop, and run_loop throws it again on the UI thread.
std::exception_ptr pending_panic;
GMainLoop* main_loop = nullptr;

template <class F>
auto guarded(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const PanicUnwind&) {
    if (!pending_panic) pending_panic = std::current_exception();
    if (main_loop) g_main_loop_quit(main_loop);
  }
  if constexpr (!std::is_void_v<decltype(body())>) return decltype(body()){};
}

std::string relay_script() {
  return fmt::format(R"JS((function () {{
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers["{handler}"];
  if (!handler) return;
  var REQUEST = "{request}", REPLY = "{reply}", READY = "{ready}", PING = "{ping}";
  // The body passes through untouched: only the short head is read here.
  function reply(id, ok, text) {{
    document.dispatchEvent(new MessageEvent(REPLY, {{ lastEventId: JSON.stringify([id, ok]), data: text }}));
  }}
  document.addEventListener(REQUEST, function (event) {{
    var head = event.lastEventId, body = event.data;
    if (typeof head !== "string" || typeof body !== "string") return;
    var id;
    try {{ id = JSON.parse(head).id; }} catch (e) {{ return; }}
    handler.postMessage([head, body, String(location.href), String(self.origin)]).then(function (answer) {{
      reply(id, answer[0] === true, String(answer[1]));
    }}, function (error) {{
      reply(id, false, JSON.stringify(String(error && error.message || error)));
    }});
  }});
  document.addEventListener(PING, function () {{ document.dispatchEvent(new CustomEvent(READY)); }});
  if (window === window.top) {{
    // Tells native code which navigation the main frame is about to start, so
    // it can be judged before any request leaves.
    var activate = function (address) {{
      if (typeof address === "string" && address) handler.postMessage(JSON.stringify({{ activation: address }}));
    }};
    window.addEventListener("click", function (event) {{
      var path = event.composedPath ? event.composedPath() : [];
      for (var i = 0; i < path.length; i++) {{
        if (path[i] && path[i].nodeName && String(path[i].nodeName).toUpperCase() === "A") {{
          activate(path[i].href);
          return;
        }}
      }}
    }}, true);
    window.addEventListener("submit", function (event) {{
      var form = event.target;
      if (form && form.action) activate(form.action);
    }}, true);
  }}
  document.dispatchEvent(new CustomEvent(READY));
}})();)JS",
                     fmt::arg("handler", bridge_handler), fmt::arg("request", bridge_request_event),
                     fmt::arg("reply", bridge_reply_event), fmt::arg("ready", bridge_ready_event),
                     fmt::arg("ping", bridge_ping_event));
}

std::int32_t scaled(int logical, int scale) { return static_cast<std::int32_t>(logical * scale); }
int unscaled(double physical, int scale) { return static_cast<int>(std::lround(physical / std::max(scale, 1))); }

// Canonical form without the fragment, so the page's and the engine's
// spelling of one address compare equal.
std::string without_fragment(const std::string& address) {
  auto parsed = url::parse(address);
  return parsed ? parsed->href_without_fragment() : address;
}

std::string path_from_uri(const char* uri) {
  if (!uri) return {};
  gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
  std::string out = path ? path : uri;
  g_free(path);
  return out;
}

class GtkEngine;

struct DownloadState {
  WindowHost* host;  // owned by the window; valid while the window is
  std::string url;
  bool failed = false;
  bool cancelled = false;  // refused at its start: no finished report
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
    return PhysicalSize{static_cast<std::uint32_t>(scaled(width, scale)), static_cast<std::uint32_t>(scaled(height, scale))};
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
  Result<void> maximize() override { return act([&] { gtk_window_maximize(window_); }); }
  Result<void> unmaximize() override { return act([&] { gtk_window_unmaximize(window_); }); }
  Result<bool> is_maximized() const override {
    if (!window_) return closed();
    return gtk_window_is_maximized(window_) != FALSE;
  }
  Result<bool> is_minimized() const override { return state_has(GDK_WINDOW_STATE_ICONIFIED); }
  Result<void> set_fullscreen(bool on) override {
    return act([&] { on ? gtk_window_fullscreen(window_) : gtk_window_unfullscreen(window_); });
  }
  Result<bool> is_fullscreen() const override { return state_has(GDK_WINDOW_STATE_FULLSCREEN); }
  Result<void> set_decorations(bool on) override { return act([&] { gtk_window_set_decorated(window_, on); }); }
  Result<bool> is_decorated() const override {
    if (!window_) return closed();
    return gtk_window_get_decorated(window_) != FALSE;
  }
  Result<bool> is_visible() const override {
    if (!window_) return closed();
    return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
  }
  Result<void> show() override { return act([&] { gtk_widget_show_all(GTK_WIDGET(window_)); }); }
  Result<void> hide() override { return act([&] { gtk_widget_hide(GTK_WIDGET(window_)); }); }
  Result<void> set_focus() override { return act([&] { gtk_window_present(window_); }); }
  Result<std::string> title() const override {
    if (!window_) return closed();
    const char* title = gtk_window_get_title(window_);
    return std::string(title ? title : "");
  }
  Result<void> close() override { return act([&] { gtk_window_close(window_); }); }

  void release() override;

  // Signal entry points.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_settled(gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri, GError* error,
                                 gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);

  WebKitWebView* webview() const { return webview_; }
  WindowHost& host() { return host_; }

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

  GtkEngine& engine_;
  WindowHost host_;
  ::GtkWindow* window_ = nullptr;
  WebKitWebView* webview_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GdkWindowState state_{};
  PhysicalSize last_size_{};
  PhysicalPosition last_position_{};
  std::optional<PhysicalPosition> requested_position_;
  bool have_geometry_ = false;
  static constexpr guint settle_delay_ms = 200;
  guint settle_timer_ = 0;
  std::string activation_;  // the link or form the main frame is about to follow
  std::string judged_;      // a navigation already judged as it started
};

class GtkEngine final : public Engine {
 public:
  Result<void> init() override {
    if (::syscall(SYS_gettid) != ::getpid()) {
      velmor::panic("the UI runtime can only be created on the main thread");
    }
    if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialise GTK: cannot open the display");
    loop_ = g_main_loop_new(nullptr, FALSE);
    main_loop = loop_;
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
    if (!quit_) g_main_loop_run(loop_);
    if (pending_panic) {
      std::exception_ptr failure = pending_panic;
      pending_panic = nullptr;
      std::rethrow_exception(failure);
    }
    return code_;
  }

  void quit_loop(int code) override {
    if (quit_) return;
    quit_ = true;
    code_ = code;
    if (loop_) g_main_loop_quit(loop_);
  }

  void post(std::function<void()> task) override {
    auto* boxed = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          guarded([data] { (*static_cast<std::function<void()>*>(data))(); });
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  [[noreturn]] void end_process(int code) override {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
  }

  WebKitWebContext* context_for(const std::filesystem::path& data_directory) {
    if (context_) return context_;
    if (data_directory.empty()) {
      context_ = webkit_web_context_new();
    } else {
      std::string data = data_directory.string();
      std::string cache = (data_directory / "cache").string();
      WebKitWebsiteDataManager* manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
          WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
          nullptr));
      context_ = webkit_web_context_new_with_website_data_manager(manager);
      g_object_unref(manager);
    }
    g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);
    return context_;
  }

  void track(WebKitWebView* webview, WebviewWindow* window) { views_[webview] = window; }
  void untrack(WebKitWebView* webview) { views_.erase(webview); }

 private:
  static gboolean on_quit_signal(gpointer self) {
    static_cast<GtkEngine*>(self)->quit_loop(0);
    return G_SOURCE_REMOVE;
  }
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data);
  static void on_download_failed(WebKitDownload* download, GError*, gpointer data);
  static void on_download_finished(WebKitDownload* download, gpointer data);

  GMainLoop* loop_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::map<WebKitWebView*, WebviewWindow*> views_;
  bool quit_ = false;
  int code_ = 0;

  friend class WebviewWindow;
};

// ---- windows

WebviewWindow::WebviewWindow(GtkEngine& engine, const EngineWindowSpec&, WindowHost host)
    : engine_(engine), host_(std::move(host)) {}

Result<void> WebviewWindow::open(const EngineWindowSpec& spec) {
  content_ = webkit_user_content_manager_new();
  for (const auto& script : spec.scripts) {
    WebKitUserScript* user_script = webkit_user_script_new(
        script.source.c_str(),
        script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, user_script);
    webkit_user_script_unref(user_script);
  }
  std::string relay = relay_script();
  WebKitUserScript* relay_user_script =
      webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, relay_user_script);
  webkit_user_script_unref(relay_user_script);
  g_signal_connect(content_, (std::string("script-message-with-reply-received::") + bridge_handler).c_str(),
                   G_CALLBACK(on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_, bridge_handler,
                                                                              bridge_world)) {
    g_object_unref(content_);
    content_ = nullptr;
    return fail("failed to register the page bridge handler");
  }

  WebKitWebContext* context = engine_.context_for(spec.data_directory);
  webview_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_, nullptr));
  if (!webview_) return fail("failed to create the webview");
  g_object_ref_sink(webview_);
  if (spec.user_agent) webkit_settings_set_user_agent(webkit_web_view_get_settings(webview_), spec.user_agent->c_str());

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
  if (spec.center) {
    // Placed here rather than left to GTK's own centring, which happens only
    // when the window is mapped: the window then reports its place at once.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (!primary && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
    if (primary) {
      GdkRectangle area{};
      gdk_monitor_get_geometry(primary, &area);
      int width = static_cast<int>(std::lround(spec.inner_size.width));
      int height = static_cast<int>(std::lround(spec.inner_size.height));
      int x = area.x + (area.width - width) / 2;
      int y = area.y + (area.height - height) / 2;
      gtk_window_move(window_, x, y);
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
      requested_position_ = PhysicalPosition{scaled(x, scale), scaled(y, scale)};
    } else {
      gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    }
  }
  if (spec.icon && spec.icon->width > 0 && spec.icon->rgba.size() >= std::size_t{spec.icon->width} * spec.icon->height * 4) {
    GBytes* bytes = g_bytes_new(spec.icon->rgba.data(), spec.icon->rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(spec.icon->width),
                                                  static_cast<int>(spec.icon->height),
                                                  static_cast<int>(spec.icon->width * 4));
    gtk_window_set_icon(window_, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(webview_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(webview_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(webview_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(webview_, "load-changed", G_CALLBACK(on_load_changed), this);
  engine_.track(webview_, this);

  if (spec.visible) {
    gtk_widget_show_all(GTK_WIDGET(window_));
    if (spec.focused) gtk_window_present(window_);
  }
  // Subscriptions first, so the first load is announced like every later one.
  webkit_web_view_load_uri(webview_, spec.url.c_str());
  return {};
}

void WebviewWindow::release() {
  host_ = WindowHost{};
  if (settle_timer_) {
    g_source_remove(settle_timer_);
    settle_timer_ = 0;
  }
  if (webview_) {
    engine_.untrack(webview_);
    g_signal_handlers_disconnect_by_data(webview_, this);
  }
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    webkit_user_content_manager_unregister_script_message_handler_in_world(content_, bridge_handler, bridge_world);
  }
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    ::GtkWindow* window = window_;
    window_ = nullptr;
    gtk_widget_destroy(GTK_WIDGET(window));
  }
  if (webview_) {
    g_object_unref(webview_);
    webview_ = nullptr;
  }
  if (content_) {
    g_object_unref(content_);
    content_ = nullptr;
  }
}

gboolean WebviewWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  guarded([self] { static_cast<WebviewWindow*>(self)->emit({WindowEvent::Kind::CloseRequested, {}, {}}); });
  return FALSE;
}

void WebviewWindow::on_destroy(GtkWidget* widget, gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  // GTK is destroying the widget: forget it so release() does not destroy it
  // again, and hear nothing more from it (the reports below may free us).
  g_signal_handlers_disconnect_by_data(widget, self);
  if (window->settle_timer_) {
    g_source_remove(window->settle_timer_);
    window->settle_timer_ = 0;
  }
  window->window_ = nullptr;
  guarded([window] { window->emit({WindowEvent::Kind::Destroyed, {}, {}}); });
}

// A window manager may answer one request (a maximize) with several
// configures, the first an intermediate frame change; reports wait until the
// configures have settled so the window's listeners see one move.
gboolean WebviewWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  if (window->settle_timer_) g_source_remove(window->settle_timer_);
  window->settle_timer_ = g_timeout_add(settle_delay_ms, on_settled, self);
  return FALSE;
}

gboolean WebviewWindow::on_settled(gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  window->settle_timer_ = 0;
  guarded([window] {
    auto size = window->inner_size();
    auto position = window->outer_position();
    if (!size || !position) return;
    bool first = !window->have_geometry_;
    window->have_geometry_ = true;
    if (first || *size != window->last_size_) {
      window->last_size_ = *size;
      window->emit({WindowEvent::Kind::Resized, *size, {}});
    }
    if (first || *position != window->last_position_) {
      window->last_position_ = *position;
      window->emit({WindowEvent::Kind::Moved, {}, *position});
    }
  });
  return G_SOURCE_REMOVE;
}

gboolean WebviewWindow::on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri,
                                       GError* error, gpointer self) {
  // Cancelled loads (a refused navigation, a download) show nothing. Any other
  // failure leaves an empty document at the failed address, as a page that
  // never came, instead of the engine's own error page: the page scripts then
  // run there (the offline retry screen among them).
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD)) {
    return FALSE;
  }
  // A load that failed before its response was never judged there: it is
  // judged now, unless it was as it started, and a refused one leaves the
  // webview on its document, as any refused navigation does.
  auto* window = static_cast<WebviewWindow*>(self);
  std::string address = failing_uri ? failing_uri : "";
  if (event != WEBKIT_LOAD_COMMITTED && window->judged_ != without_fragment(address)) {
    bool allow = guarded([&]() -> bool {
      auto decide = window->host_.navigation_starting;
      return !decide || decide(address);
    });
    if (pending_panic || !allow) {
      window->judged_.clear();
      return TRUE;
    }
  }
  webkit_web_view_load_html(view, "<!doctype html><html><head></head><body></body></html>", failing_uri);
  return TRUE;
}

// Each server redirect of the main frame is a navigation of its own: its
// target is judged as the redirect is announced, and a refused one stops the
// load, so the webview stays on its document and no later hop is requested.
void WebviewWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_REDIRECTED) return;
  auto* window = static_cast<WebviewWindow*>(self);
  const char* uri = webkit_web_view_get_uri(view);
  std::string target = uri ? uri : "";
  bool allow = guarded([&]() -> bool {
    auto decide = window->host_.navigation_starting;
    return !decide || decide(target);
  });
  if (pending_panic) allow = false;
  if (allow) {
    // Its response is then not judged a second time.
    window->judged_ = without_fragment(target);
    return;
  }
  window->judged_.clear();
  webkit_web_view_stop_loading(view);
}

gboolean WebviewWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  static_cast<WebviewWindow*>(self)->state_ = event->new_window_state;
  return FALSE;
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
}  // namespace

// WebKitGTK does not say whether a navigation is the main frame's before its
// response arrives. The main frame's relay reports the link or form it is
// about to follow, so such navigations are judged before any request leaves;
// other navigations the webview loads itself are judged at their response when
// they turn out to be the main frame's main resource; server redirects of the
// main frame are judged as they are announced (on_load_changed). Addresses the
// webview cannot load are judged as they start. Sub-frame navigations never
// reach the handler.
gboolean WebviewWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  const char* uri = nullptr;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string activation = std::move(window->activation_);
    window->activation_.clear();
    if (loads_itself(uri)) {
      WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
      bool activated = (kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED) &&
                       !activation.empty() && activation == without_fragment(uri ? uri : "");
      if (!activated) return FALSE;
      window->judged_ = activation;
    }
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    std::string judged = std::move(window->judged_);
    window->judged_.clear();
    if (!judged.empty() && judged == without_fragment(uri ? uri : "")) return FALSE;
  } else {
    return FALSE;
  }
  bool allow = guarded([&]() -> bool {
    auto decide = window->host_.navigation_starting;
    return !decide || decide(uri ? uri : "");
  });
  if (pending_panic) allow = false;
  if (allow) return FALSE;  // the engine's own handling goes on (show, or download)
  window->judged_.clear();
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

namespace {
// The text of a JSC string as UTF-8 (the one copy the engine's API makes).
GBytes* text_of(JSCValue* array, guint index) {
  JSCValue* item = jsc_value_object_get_property_at_index(array, index);
  GBytes* text = item && jsc_value_is_string(item) ? jsc_value_to_string_as_bytes(item) : nullptr;
  if (item) g_object_unref(item);
  return text;
}

std::string_view view_of(GBytes* text) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(text, &size));
  return {data ? data : "", size};
}

std::vector<std::uint8_t> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  gint state = 0;
  guint save = 0;
  out.resize(g_base64_decode_step(text.data(), text.size(), out.data(), &state, &save));
  return out;
}

// A page call: [head, body, frame address, frame origin], the last two added
// by the relay from its own world. The body is read once, straight into the
// call's arguments, and its text is released before the call is dispatched.
bool read_call(JSCValue* value, IncomingCall& call) {
  if (!jsc_value_is_array(value)) return false;
  GBytes* head_text = text_of(value, 0);
  GBytes* url = text_of(value, 2);
  GBytes* origin = text_of(value, 3);
  bool ok = head_text && url && origin;
  std::string kind;
  if (ok) {
    auto head = nlohmann::json::parse(view_of(head_text), nullptr, false);
    ok = head.is_object() && head.value("key", nlohmann::json()).is_string() &&
         head.value("cmd", nlohmann::json()).is_string() && head.value("kind", nlohmann::json()).is_string();
    if (ok) {
      call.key = head["key"].get<std::string>();
      call.command = head["cmd"].get<std::string>();
      kind = head["kind"].get<std::string>();
      call.frame_url = std::string(view_of(url));
      call.frame_origin = std::string(view_of(origin));
    }
  }
  for (GBytes* text : {head_text, url, origin}) {
    if (text) g_bytes_unref(text);
  }
  if (!ok || (kind != "json" && kind != "bytes")) return false;
  GBytes* body = text_of(value, 1);
  if (!body) return false;
  if (kind == "bytes") {
    call.body = decode_base64(view_of(body));
    g_bytes_unref(body);
    return true;
  }
  auto args = read_json(view_of(body));
  g_bytes_unref(body);
  if (!args) return false;
  call.body = std::move(*args);
  return true;
}
}  // namespace

gboolean WebviewWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  auto send = [js, reply](bool ok, std::string text) {
    JSCValue* answer = jsc_value_new_array(js, G_TYPE_BOOLEAN, ok ? TRUE : FALSE, G_TYPE_STRING, text.c_str(),
                                           G_TYPE_NONE);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  };

  if (jsc_value_is_string(value)) {
    gchar* raw = jsc_value_to_string(value);
    auto envelope = nlohmann::json::parse(raw, nullptr, false);
    g_free(raw);
    if (envelope.is_object() && envelope.value("activation", nlohmann::json()).is_string()) {
      window->activation_ = without_fragment(envelope["activation"].get<std::string>());
      send(true, "null");
      return TRUE;
    }
  }
  IncomingCall call;
  if (!read_call(value, call)) {
    send(false, "\"malformed page bridge message\"");
    return TRUE;
  }
  guarded([&] {
    auto dispatch = window->host_.page_call;
    if (dispatch) {
      dispatch(std::move(call), send);
    } else {
      send(false, "\"the window is closed\"");
    }
  });
  return TRUE;
}

// ---- downloads

void GtkEngine::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto* engine = static_cast<GtkEngine*>(self);
  WebKitWebView* view = webkit_download_get_web_view(download);
  auto it = engine->views_.find(view);
  if (it == engine->views_.end()) {
    webkit_download_cancel(download);
    return;
  }
  auto* state = new DownloadState{&it->second->host(), {}, false};
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  state->url = uri ? uri : "";
  g_object_set_data_full(G_OBJECT(download), "velmor-download", state,
                         [](gpointer data) { delete static_cast<DownloadState*>(data); });
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), engine);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), engine);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), engine);
}

namespace {
DownloadState* state_of(WebKitDownload* download, GtkEngine& engine, std::map<WebKitWebView*, WebviewWindow*>& views) {
  (void)engine;
  auto* state = static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), "velmor-download"));
  if (!state) return nullptr;
  // The webview must still be registered.
  WebKitWebView* view = webkit_download_get_web_view(download);
  auto it = views.find(view);
  if (it == views.end()) return nullptr;
  state->host = &it->second->host();
  return state;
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
  auto destination = guarded([&] { return starting(state->url, proposed); });
  if (!destination || pending_panic) {
    state->cancelled = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  gchar* uri = g_filename_to_uri(destination->c_str(), nullptr, nullptr);
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void GtkEngine::on_download_failed(WebKitDownload* download, GError*, gpointer) {
  if (auto* state = static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), "velmor-download"))) {
    state->failed = true;
  }
}

void GtkEngine::on_download_finished(WebKitDownload* download, gpointer data) {
  auto* engine = static_cast<GtkEngine*>(data);
  DownloadState* state = state_of(download, *engine, engine->views_);
  if (!state || state->cancelled || !state->host->download_finished) return;
  std::optional<std::filesystem::path> path;
  if (!state->failed) path = path_from_uri(webkit_download_get_destination(download));
  auto finished = state->host->download_finished;
  guarded([&] { finished(state->url, path, !state->failed); });
}

}  // namespace

std::shared_ptr<Engine> make_engine() { return std::make_shared<GtkEngine>(); }

}  // namespace velmor::framework::gtk
