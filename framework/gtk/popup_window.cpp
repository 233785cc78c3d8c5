// Popup windows: their opening from a request for a new window, their place,
// title and end, and the gate on what they may start.

#include "framework/gtk/popup_window.hpp"

#include <algorithm>

#include "framework/gtk/browser_keys.hpp"
#include "framework/gtk/download_checks.hpp"
#include "framework/gtk/engine_internal.hpp"

namespace velmor::framework::gtk {

namespace {

// Chromium's smallest popup.
constexpr int least_popup_side = 100;

int popup_side(int requested, int fallback, int room) {
  const int wanted = requested > 0 ? std::max(requested, least_popup_side) : fallback;
  return room > 0 ? std::min(wanted, room) : wanted;
}

int kept_within(int start, int length, int room_start, int room_length) {
  if (room_length <= 0) return start;
  return std::clamp(start, room_start, std::max(room_start, room_start + room_length - length));
}

}  // namespace

std::string outside_popups(std::string_view source) {
  // Every such script is a function expression run at once, so the block
  // changes none of its bindings.
  return "if ((function () { try { return top.opener === null; } catch (e) { return true; } })()) {\n" +
         std::string(source) + "\n}\n";
}

PopupPlace popup_place(const GdkRectangle& requested, const GdkRectangle& monitor, int default_width,
                       int default_height) {
  PopupPlace place;
  place.width = popup_side(requested.width, default_width, monitor.width);
  place.height = popup_side(requested.height, default_height, monitor.height);
  // WebKit reports 0, 0 where the features named no place, so a popup asked
  // for there is left to the window manager.
  place.positioned = requested.x != 0 || requested.y != 0;
  if (place.positioned) {
    place.x = kept_within(requested.x, place.width, monitor.x, monitor.width);
    place.y = kept_within(requested.y, place.height, monitor.y, monitor.height);
  }
  return place;
}

Popups::Popups() = default;

Popups::~Popups() { close_all(); }

void Popups::watch(WebKitWebView* opener, PopupGate gate, std::function<void(WebKitWebView*)> tracked,
                   std::function<void(WebKitWebView*)> untracked) {
  main_ = opener;
  gate_ = std::move(gate);
  tracked_ = std::move(tracked);
  untracked_ = std::move(untracked);
  g_signal_connect(opener, "create", G_CALLBACK(on_create), this);
  g_signal_connect(opener, "button-press-event", G_CALLBACK(on_opener_input), this);
  g_signal_connect(opener, "key-press-event", G_CALLBACK(on_opener_input), this);
}

gboolean Popups::on_opener_input(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<Popups*>(self)->input_in_popup_ = false;
  return FALSE;
}

void Popups::close_all() {
  // Newest first, so that no popup outlives the one that opened it.
  while (!open_.empty()) {
    std::unique_ptr<PopupWindow> last = std::move(open_.back());
    open_.pop_back();
    if (untracked_) untracked_(last->view());
  }
  if (main_) {
    g_signal_handlers_disconnect_by_data(main_, this);
    main_ = nullptr;
  }
}

PopupWindow* Popups::find(WebKitWebView* view) const {
  for (const auto& popup : open_) {
    if (popup->view() == view) return popup.get();
  }
  return nullptr;
}

GtkWidget* Popups::on_create(WebKitWebView* opener, WebKitNavigationAction* action, gpointer self) {
  return static_cast<Popups*>(self)->create(opener, action);
}

GtkWidget* Popups::create(WebKitWebView* opener, WebKitNavigationAction* action) {
  // WebKit asks only with a user gesture (its pages may not open windows on
  // their own); the gate asks whose.
  const auto now = ActivationClock::now();
  if (opener == main_) {
    if (!gate_ || !gate_(referrer_origin(action))) return nullptr;
  } else {
    // The input in a popup is its own document's, as for its downloads.
    PopupWindow* popup = find(opener);
    const auto origin = referrer_origin(action);
    const char* shown = popup ? webkit_web_view_get_uri(popup->view()) : nullptr;
    if (!origin || !shown || origin_of(shown) != origin || !popup->activated(now, true)) return nullptr;
  }
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  open_.push_back(std::make_unique<PopupWindow>(*this, opener, uri ? uri : ""));
  WebKitWebView* view = open_.back()->view();
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  if (tracked_) tracked_(view);
  return GTK_WIDGET(view);
}

void Popups::closed(PopupWindow* popup) {
  auto it = std::find_if(open_.begin(), open_.end(), [popup](const auto& held) { return held.get() == popup; });
  if (it == open_.end()) return;
  std::unique_ptr<PopupWindow> gone = std::move(*it);
  open_.erase(it);
  if (untracked_) untracked_(gone->view());
}

bool Popups::may_download(WebKitDownload* download, std::string_view own_host) {
  PopupWindow* popup = find(webkit_download_get_web_view(download));
  if (!popup) return false;
  const DownloadNeed need = download_need(download_start_of(download), own_host);
  const auto now = ActivationClock::now();
  switch (need.kind) {
    case DownloadNeed::Kind::nothing: return true;
    case DownloadNeed::Kind::of_origin: {
      // The input counts only for the popup's own document, never for a
      // frame of another origin inside it.
      const char* shown = webkit_web_view_get_uri(popup->view());
      return shown && origin_of(shown) == need.origin && popup->activated(now, true);
    }
    // A popup's input is not told apart by frame: it pays for no starter
    // that cannot be told.
    case DownloadNeed::Kind::unknown: return false;
  }
  return false;
}

PopupWindow::PopupWindow(Popups& owner, WebKitWebView* opener, const std::string& address) : owner_(owner) {
  // WebKit gives a window opened by a page its opener's user content
  // whatever the new view is built with, so it is named as it is: the page
  // scripts run there too, and the page bridge's endpoint refuses every call
  // of a view that is not a window's.
  view_ = platform::glib::adopt_sunk(WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "user-content-manager",
      webkit_web_view_get_user_content_manager(opener), "settings", webkit_web_view_get_settings(opener), nullptr)));
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, address.c_str());
  GtkWidget* opener_top = gtk_widget_get_toplevel(GTK_WIDGET(opener));
  if (GTK_IS_WINDOW(opener_top)) {
    gtk_window_get_size(GTK_WINDOW(opener_top), &opener_width_, &opener_height_);
    GList* icons = gtk_window_get_icon_list(GTK_WINDOW(opener_top));
    gtk_window_set_icon_list(window_, icons);
    g_list_free(icons);
  }
  // A popup has the browser keys, but Alt+arrows, whose script is the
  // opener's.
  gtk_container_add(GTK_CONTAINER(window_), with_browser_keys(window_, view_.get()));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(view_.get(), "ready-to-show", G_CALLBACK(on_ready_to_show), this);
  g_signal_connect(view_.get(), "close", G_CALLBACK(on_close), this);
  g_signal_connect(view_.get(), "notify::title", G_CALLBACK(on_title), this);
  g_signal_connect(view_.get(), "button-press-event", G_CALLBACK(on_input), this);
  g_signal_connect(view_.get(), "key-press-event", G_CALLBACK(on_input), this);
}

PopupWindow::~PopupWindow() {
  closing_.reset();
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    g_signal_handlers_disconnect_by_data(view_.get(), &owner_);
  }
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(std::exchange(window_, nullptr)));
  }
}

bool PopupWindow::activated(ActivationClock::time_point now, bool take) {
  if (!input_ || now - *input_ > UserActivations::lifespan) return false;
  if (take) input_.reset();
  return true;
}

void PopupWindow::place() {
  GdkRectangle requested{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view_.get()), &requested);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  const PopupPlace place = popup_place(requested, area, opener_width_ > 0 ? opener_width_ : 800,
                                       opener_height_ > 0 ? opener_height_ : 600);
  gtk_window_set_default_size(window_, place.width, place.height);
  if (place.positioned) gtk_window_move(window_, place.x, place.y);
}

void PopupWindow::on_ready_to_show(WebKitWebView*, gpointer self) {
  auto* popup = static_cast<PopupWindow*>(self);
  popup->place();
  gtk_widget_show_all(GTK_WIDGET(popup->window_));
  gtk_window_present(popup->window_);
}

// The page's window.close(): its opener may close it, and so may a popup
// that no one else navigated.
void PopupWindow::on_close(WebKitWebView*, gpointer self) {
  auto* popup = static_cast<PopupWindow*>(self);
  // Not inside the view's own signal, which it may not outlive.
  popup->closing_.reset(g_idle_add(
      [](gpointer data) -> gboolean {
        auto* due = static_cast<PopupWindow*>(data);
        due->closing_.ended();
        due->owner_.closed(due);
        return G_SOURCE_REMOVE;
      },
      popup));
}

void PopupWindow::on_title(GObject*, GParamSpec*, gpointer self) {
  auto* popup = static_cast<PopupWindow*>(self);
  // A page without a title is named by its address, as a browser's popup is.
  const char* title = webkit_web_view_get_title(popup->view_.get());
  if (!title || !*title) title = webkit_web_view_get_uri(popup->view_.get());
  if (title && popup->window_) gtk_window_set_title(popup->window_, title);
}

void PopupWindow::on_destroy(GtkWidget* widget, gpointer self) {
  auto* popup = static_cast<PopupWindow*>(self);
  g_signal_handlers_disconnect_by_data(widget, self);
  popup->window_ = nullptr;
  popup->owner_.closed(popup);
}

gboolean PopupWindow::on_input(GtkWidget*, GdkEvent* event, gpointer self) {
  if (event->type == GDK_KEY_PRESS && (event->key.is_modifier || event->key.keyval == GDK_KEY_Escape)) return FALSE;
  if (event->type == GDK_BUTTON_PRESS || event->type == GDK_KEY_PRESS) {
    auto* popup = static_cast<PopupWindow*>(self);
    popup->input_ = ActivationClock::now();
    popup->owner_.input_in_popup_ = true;
  }
  return FALSE;
}

// A stranger's frame opens a window only with an activation of its own, as in
// the product's engine: WebKit's gesture may have come from a click elsewhere
// (it carries one along with a message posted during the click). A requester
// that sends no referrer cannot be told from a stranger given such a message.
bool WebviewWindow::may_open_popup(const std::optional<std::string>& origin) {
  const auto now = ActivationClock::now();
  if (!origin) return false;
  if (own_origin(*origin, own_host_)) return true;
  return activations_.of_origin(*origin, now, true);
}

}  // namespace velmor::framework::gtk
