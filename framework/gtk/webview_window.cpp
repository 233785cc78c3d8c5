// A window: its opening and release, its geometry and state, and the placing
// and settling that its reports of resizes and moves wait for.

#include "framework/gtk/engine_internal.hpp"
#include "framework/gtk/browser_keys.hpp"
#include "framework/gtk/page_call_text.hpp"
#include "framework/gtk/permission_prompt.hpp"
#include "framework/gtk/profile.hpp"
#include "framework/gtk/wm_frame.hpp"

namespace velmor::framework::gtk {

// The callables handed to navigation_ capture this and run only when navigation consults them,
// each time reading the stopping state and the recorded activations as they stand at that moment.
WebviewWindow::WebviewWindow(GtkEngine& engine, const EngineWindowSpec& spec, WindowHost host)
    : engine_(engine), host_(std::move(host)), activations_(spec.own_host), own_host_(spec.own_host),
      navigation_(
          [this](const std::string& address, bool may_hand_off) { return ask(address, may_hand_off); },
          [this] { return engine_.stopping(); },
          ActivationGate{[this](const Initiation& who) {
                           // The two checks differ only in the final flag given to for_starter;
                           // each is judged at the clock's time of the call, not the window's
                           // creation.
                           return activations_.for_starter(who.origin, who.gesture, ActivationClock::now(), false);
                         },
                         [this](const Initiation& who) {
                           return activations_.for_starter(who.origin, who.gesture, ActivationClock::now(), true);
                         }}) {}

// The order matters: the content manager and its scripts come first, then the view on that
// manager, then the window and its signals, and the load comes last, so every report of that load
// reaches a handler.
Result<void> WebviewWindow::open(const EngineWindowSpec& spec) {
  content_.reset(webkit_user_content_manager_new());
  for (const auto& script : spec.scripts) {
    // Every script is injected at document start, so it runs before the page's own scripts;
    // main_frame_only limits it to the top frame.
    UserScript user_script(webkit_user_script_new(outside_popups(script.source).c_str(),
                                                  script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                                         : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content_.get(), user_script.get());
  }
  // The relay goes into bridge_world in every frame, apart from the page's own world, and carries
  // the engine's secret.
  std::string relay = outside_popups(relay_script(engine_.secret()));
  UserScript relay_user_script(webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                                bridge_world, nullptr, nullptr));
  webkit_user_content_manager_add_script(content_.get(), relay_user_script.get());
  // The detailed signal name limits on_script_message to messages for bridge_handler. It is
  // connected before the handler is registered.
  g_signal_connect(content_.get(), (std::string("script-message-with-reply-received::") + bridge_handler).c_str(),
                   G_CALLBACK(on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), bridge_handler,
                                                                              bridge_world)) {
    // With no view yet, dropping the manager is all that a failed open has to undo.
    content_.reset();
    return fail("failed to register the page bridge handler");
  }

  WebKitWebContext* context = engine_.context_for(spec.data_directory);
  webview_ = glib::adopt_sunk(new_profiled_view(context, content_.get()));
  if (!webview_) return fail("failed to create the webview");
  if (spec.user_agent) {
    webkit_settings_set_user_agent(webkit_web_view_get_settings(webview_.get()), spec.user_agent->c_str());
  }

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, spec.title.c_str());
  // The default size is the logical size rounded to the nearest whole pixel, halves away from
  // zero: 800.5 gives 801, and 800.4 gives 800.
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
  // Centring runs before the window is shown, so its position is known from the start.
  if (spec.center) center(spec.inner_size);
  // The icon is used only if its bytes cover width × height × 4; a 32×32 icon needs at least 4096
  // bytes, and shorter data leaves the window with no icon.
  if (spec.icon && spec.icon->width > 0 &&
      spec.icon->rgba.size() >= std::size_t{spec.icon->width} * spec.icon->height * 4) {
    // g_bytes_new copies the pixels, so the pixbuf does not depend on spec once open returns.
    glib::Bytes bytes(g_bytes_new(spec.icon->rgba.data(), spec.icon->rgba.size()));
    glib::Object<GdkPixbuf> pixbuf(
        gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(spec.icon->width),
                                  static_cast<int>(spec.icon->height), static_cast<int>(spec.icon->width * 4)));
    gtk_window_set_icon(window_, pixbuf.get());
  }
  gtk_container_add(GTK_CONTAINER(window_), with_browser_keys(window_, webview_.get()));
  // The window's prompts can ask for its latest activation; a popup's prompts are set up without
  // it.
  engine_.permission_prompts().watch(webview_.get(), window_,
                                     [this] { return activations_.latest(ActivationClock::now()); });

  // Every handler carries this as its data, which lets release() and on_destroy remove them all
  // with a single call per object.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(webview_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(webview_.get(), "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(webview_.get(), "load-changed", G_CALLBACK(on_load_changed), this);
  // A web process that ends reloads spec.url, not whatever address the view last showed.
  recover_when_web_process_ends(webview_.get(), spec.url);
  engine_.track(webview_.get(), this);
  popups_.watch(
      webview_.get(), [this](const std::optional<std::string>& origin) { return may_open_popup(origin); },
      [this](WebKitWebView* popup) {
        engine_.track_popup(popup, this);
        // A popup asks before a permission as the window does.
        if (auto* top = gtk_widget_get_toplevel(GTK_WIDGET(popup)); GTK_IS_WINDOW(top)) {
          engine_.permission_prompts().watch(popup, GTK_WINDOW(top));
        }
      },
      [this](WebKitWebView* popup) { engine_.untrack_popup(popup); });

  // Placing lasts at most placing_limit_ms; after that, on_placing_limit ends it even if placed()
  // never holds.
  placing_timer_.reset(g_timeout_add(placing_limit_ms, on_placing_limit, this));
  // Showing is left to finish_build, which reads both of these.
  show_when_built_ = spec.visible;
  focus_when_built_ = spec.focused;
  // Subscriptions first, so the first load is announced like every later one.
  webkit_web_view_load_uri(webview_.get(), spec.url.c_str());
  return {};
}

Result<PhysicalSize> WebviewWindow::inner_size() const {
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return PhysicalSize{static_cast<std::uint32_t>(scaled(width, scale)),
                      static_cast<std::uint32_t>(scaled(height, scale))};
}

// gtk_window_resize takes only positive sizes, so a width or height of zero becomes 1.
Result<void> WebviewWindow::set_inner_size(PhysicalSize size) {
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  gtk_window_resize(window_, std::max(1, unscaled(size.width, scale)), std::max(1, unscaled(size.height, scale)));
  return {};
}

// Three sources, in order: the requested position until a settle has followed a configure, then
// the window manager's frame origin, then GTK's own position.
Result<PhysicalPosition> WebviewWindow::outer_position() const {
  // Until the window system has placed the window, X reports its own origin.
  if (!have_geometry_ && requested_position_) return *requested_position_;
  if (auto frame = wm_frame_origin(window_)) return *frame;
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return PhysicalPosition{scaled(x, scale), scaled(y, scale)};
}

Result<void> WebviewWindow::set_outer_position(PhysicalPosition position) {
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  gtk_window_move(window_, unscaled(position.x, scale), unscaled(position.y, scale));
  // Kept so that outer_position can report this position until the window system has placed the
  // window.
  requested_position_ = position;
  return {};
}

Result<std::vector<Monitor>> WebviewWindow::available_monitors() const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  std::vector<Monitor> monitors;
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    // A monitor with no model is named after its index, such as "monitor-0".
    monitors.push_back(Monitor{
        model ? model : fmt::format("monitor-{}", i),
        {scaled(area.x, scale), scaled(area.y, scale)},
        {static_cast<std::uint32_t>(scaled(area.width, scale)), static_cast<std::uint32_t>(scaled(area.height, scale))},
        static_cast<double>(scale)});
  }
  return monitors;
}

Result<double> WebviewWindow::scale_factor() const {
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

// While placing, the wish is recorded so that placed() waits until the window state shows it.
Result<void> WebviewWindow::maximize() {
  return act([&] {
    if (placing_) want_maximized_ = true;
    gtk_window_maximize(window_);
  });
}

Result<void> WebviewWindow::unmaximize() {
  return act([&] {
    if (placing_) want_maximized_ = false;
    gtk_window_unmaximize(window_);
  });
}

// Read from GTK itself, while the minimized and fullscreen state comes from the last state event
// stored in state_.
Result<bool> WebviewWindow::is_maximized() const { return gtk_window_is_maximized(window_) != FALSE; }

Result<bool> WebviewWindow::is_minimized() const { return state_has(GDK_WINDOW_STATE_ICONIFIED); }
Result<void> WebviewWindow::set_fullscreen(bool on) {
  return act([&] {
    if (placing_) want_fullscreen_ = on;
    on ? gtk_window_fullscreen(window_) : gtk_window_unfullscreen(window_);
  });
}

Result<bool> WebviewWindow::is_fullscreen() const { return state_has(GDK_WINDOW_STATE_FULLSCREEN); }
Result<void> WebviewWindow::set_decorations(bool on) {
  return act([&] { gtk_window_set_decorated(window_, on); });
}

Result<bool> WebviewWindow::is_decorated() const { return gtk_window_get_decorated(window_) != FALSE; }

Result<bool> WebviewWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE; }

// Setting want_mapped_ makes placing wait for the map-event before it can end.
Result<void> WebviewWindow::show() {
  return act([&] {
    if (placing_) want_mapped_ = true;
    gtk_widget_show_all(GTK_WIDGET(window_));
  });
}

Result<void> WebviewWindow::hide() {
  return act([&] { gtk_widget_hide(GTK_WIDGET(window_)); });
}

Result<void> WebviewWindow::set_focus() {
  return act([&] { gtk_window_present(window_); });
}

Result<std::string> WebviewWindow::title() const {
  const char* title = gtk_window_get_title(window_);
  return std::string(title ? title : "");
}

Result<void> WebviewWindow::close() {
  return act([&] { gtk_window_close(window_); });
}

// want_mapped_ is set here even when placing is already over; placed() reads it only while
// placing.
Result<void> WebviewWindow::finish_build() {
  return act([&] {
    if (!show_when_built_) return;
    want_mapped_ = true;
    gtk_widget_show_all(GTK_WIDGET(window_));
    if (focus_when_built_) gtk_window_present(window_);
  });
}

// Placed here rather than left to GTK's own centring, which happens only when
// the window is mapped: the window then reports its place at once. It is the
// whole window, frame and all, that stands in the centre.
void WebviewWindow::center(LogicalSize inner) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  // With no primary monitor the first one is used; with no monitors at all, GTK centres the window
  // itself once it is mapped.
  if (!primary && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
  if (!primary) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    return;
  }
  GdkRectangle area{};
  gdk_monitor_get_geometry(primary, &area);
  // A scale below 1 is raised to 1, which keeps the divisions below from dividing by zero.
  const int scale = std::max(gtk_widget_get_scale_factor(GTK_WIDGET(window_)), 1);
  // GTK places a window by its frame's corner, in its own (unscaled) pixels;
  // the window manager measures the frame in the screen's.
  FrameExtents frame;
  if (gtk_window_get_decorated(window_)) {
    if (auto told = requested_frame_extents(window_, frame_answer_limit)) {
      // Integer division: a left frame of 5 screen pixels at scale 2 counts as 2.
      frame = {told->left / scale, told->right / scale, told->top / scale, told->bottom / scale};
    }
  }
  // Rounds a logical length and floors it at zero: -3.2 gives 0, and 640.6 gives 641.
  const auto dimension = [](double logical) { return static_cast<std::uint32_t>(std::max(0L, std::lround(logical))); };
  const PhysicalPosition corner = centred_outer_origin(
      {area.x, area.y},
      {static_cast<std::uint32_t>(std::max(area.width, 0)), static_cast<std::uint32_t>(std::max(area.height, 0))},
      {dimension(inner.width), dimension(inner.height)}, frame);
  gtk_window_move(window_, corner.x, corner.y);
  // Stored in screen pixels, since outer_position reports this value until the window is placed.
  requested_position_ = PhysicalPosition{scaled(corner.x, scale), scaled(corner.y, scale)};
}

// Clearing the host first keeps anything this teardown triggers from reaching it. Handlers are
// disconnected before the widget is destroyed so on_destroy does not run for it, and window_ is
// cleared first so no path still holding this sees a window being torn down.
void WebviewWindow::release() {
  host_ = WindowHost{};
  popups_.close_all();
  abandon_reads();
  stop_timers();
  if (webview_) {
    engine_.untrack(webview_.get());
    g_signal_handlers_disconnect_by_data(webview_.get(), this);
  }
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_.get(), this);
    // Unregistered in the same world the handler was registered in by open.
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
  // Returning FALSE lets GTK go on to destroy the window; CloseRequested only reports the request
  // and cannot stop it.
  return FALSE;
}

void WebviewWindow::on_destroy(GtkWidget* widget, gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  // GTK is destroying the widget: forget it so release() does not destroy it
  // again, and hear nothing more from it (the reports below may free us).
  g_signal_handlers_disconnect_by_data(widget, self);
  // Stopped before the Destroyed report, which may free this window, so no timer fires on freed
  // memory.
  window->stop_timers();
  window->window_ = nullptr;
  window->popups_.close_all();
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

// A state with no wish always counts as reached. For example, want_maximized_ set to true while
// state_ lacks MAXIMIZED gives false, and placing goes on.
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
  placing_timer_.reset();
  auto size = inner_size();
  auto position = outer_position();
  if (size) last_size_ = *size;
  if (position) last_position_ = *position;
}

// The timer is marked as ended first, since returning G_SOURCE_REMOVE removes the source.
gboolean WebviewWindow::on_settled(gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  window->settle_timer_.ended();
  window->engine_.guarded([window] {
    if (!window->window_) return;
    // Geometry counts as known only after a configure, which is when outer_position stops
    // returning the requested position.
    if (window->configured_) window->have_geometry_ = true;
    // No Resized or Moved while placing; end_placing records the baseline that later settles
    // compare with.
    if (window->placing_) {
      if (window->placed()) window->end_placing();
      return;
    }
    auto size = window->inner_size();
    auto position = window->outer_position();
    if (!size || !position) return;
    // Only real changes are reported, at most one of each kind per settle.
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


// The window system's own map, which GDK's state shows before it comes.
gboolean WebviewWindow::on_map(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  window->mapped_ = true;
  if (window->placing_) window->settle_later();
  return FALSE;
}

gboolean WebviewWindow::on_placing_limit(gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  window->placing_timer_.ended();
  // Ends placing whatever placed() says, unless the window is already gone.
  if (window->placing_ && window->window_) window->end_placing();
  return G_SOURCE_REMOVE;
}
gboolean WebviewWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  // state_ is what state_has and placed() read.
  window->state_ = event->new_window_state;
  // Being maximized may come without a configure of its own.
  if (window->placing_) window->settle_later();
  return FALSE;
}
}  // namespace velmor::framework::gtk
