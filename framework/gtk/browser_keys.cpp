// The page sees every key first. WebKitGTK hands a key event that the page
// did not handle (no preventDefault() in its keydown) back to GTK, which
// passes it up from the web view to its parents: the overlay around the view
// hears only those, so a key the page keeps stays the page's, as in Chromium.
// Arrow keys never come back (WebKitGTK counts them as handled, Alt or not),
// so Alt+Left and Alt+Right are told by a script of a world of their own,
// which a page cannot reach, once the page's keydown has run.

#include "framework/gtk/browser_keys.hpp"

#include <cmath>
#include <memory>
#include <string>
#include <string_view>

#include "framework/gtk/find_bar.hpp"
#include "framework/gtk/popup_window.hpp"
#include "framework/gtk/zoom_steps.hpp"
#include "platform/linux/glib_holders.hpp"

namespace velmor::framework::gtk {

namespace {


constexpr const char* keys_world = "velmor-keys";
constexpr const char* keys_handler = "velmorKeys";
// Only keys the user pressed (a page cannot make a trusted event), and only
// when nobody called preventDefault(): known once the dispatch is over.
constexpr const char* history_keys_script = R"js((function () {
  addEventListener('keydown', function (e) {
    if (!e.isTrusted || !e.altKey || e.ctrlKey || e.shiftKey || e.metaKey) return;
    var way = e.key === 'ArrowLeft' ? 'back' : e.key === 'ArrowRight' ? 'forward' : null;
    if (!way) return;
    setTimeout(function () {
      if (!e.defaultPrevented) window.webkit.messageHandlers.velmorKeys.postMessage(way);
    }, 0);
  }, true);
})();)js";

class BrowserKeys {
 public:
  BrowserKeys(GtkWindow* window, WebKitWebView* view)
      : window_(window), view_(platform::glib::add_ref(view)), find_(view), overlay_(gtk_overlay_new()) {
    gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view));
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), find_.widget());
    g_signal_connect(overlay_, "key-press-event", G_CALLBACK(on_key), this);
    g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    listen_for_history_keys();
  }
  BrowserKeys(const BrowserKeys&) = delete;
  BrowserKeys& operator=(const BrowserKeys&) = delete;
  ~BrowserKeys() {
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    if (content_) {
      g_signal_handlers_disconnect_by_data(content_.get(), this);
      webkit_user_content_manager_unregister_script_message_handler_in_world(content_.get(), keys_handler, keys_world);
    }
    find_.detach();
  }

  GtkWidget* overlay() const { return overlay_; }

 private:
  bool key(const GdkEventKey* event);
  void zoom_to(double level) {
    zoom_ = level;
    webkit_web_view_set_zoom_level(view_.get(), level);
  }
  void print();
  void listen_for_history_keys();
  static gboolean on_history_key(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer self);

  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self) {
    return static_cast<BrowserKeys*>(self)->key(event) ? TRUE : FALSE;
  }
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

  GtkWindow* window_;
  platform::glib::Object<WebKitWebView> view_;
  platform::glib::Object<WebKitUserContentManager> content_;
  FindBar find_;
  GtkWidget* overlay_;
  // The zoom is the window's, kept across its documents and web processes.
  double zoom_ = zoom_reset_level;
  // Smooth scrolling reports parts of a notch.
  double wheel_ = 0;
  // Set while a print dialog is asked for or open; the dialog may outlive us.
  std::shared_ptr<bool> printing_ = std::make_shared<bool>(false);
};

bool BrowserKeys::key(const GdkEventKey* event) {
  const guint mods = held_modifiers(event->state);
  const guint key = gdk_keyval_to_lower(event->keyval);
  constexpr guint ctrl = GDK_CONTROL_MASK, shift = GDK_SHIFT_MASK;
  WebKitWebView* view = view_.get();
  // Ctrl+plus is Ctrl+Shift+= on most layouts.
  if ((mods & ~shift) == ctrl) {
    switch (key) {
      case GDK_KEY_plus:
      case GDK_KEY_equal:
      case GDK_KEY_KP_Add: zoom_to(zoom_in_level(zoom_)); return true;
      case GDK_KEY_minus:
      case GDK_KEY_underscore:
      case GDK_KEY_KP_Subtract: zoom_to(zoom_out_level(zoom_)); return true;
      default: break;
    }
  }
  if (mods == ctrl) {
    switch (key) {
      case GDK_KEY_0:
      case GDK_KEY_KP_0: zoom_to(zoom_reset_level); return true;
      case GDK_KEY_f: find_.open(); return true;
      case GDK_KEY_p: print(); return true;
      case GDK_KEY_r: webkit_web_view_reload(view); return true;
      default: return false;
    }
  }
  if (mods == (ctrl | shift) && key == GDK_KEY_r) {
    webkit_web_view_reload_bypass_cache(view);
    return true;
  }
  if (key == GDK_KEY_F3 && (mods == 0 || mods == shift)) {
    mods == 0 ? find_.next() : find_.previous();
    return true;
  }
  if (key == GDK_KEY_F5 && mods == 0) {
    webkit_web_view_reload(view);
    return true;
  }
  if (key == GDK_KEY_F5 && mods == shift) {
    webkit_web_view_reload_bypass_cache(view);
    return true;
  }
  return false;
}

void BrowserKeys::listen_for_history_keys() {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_.get());
  // A manager that another view's keys listen on already would tell them of ours.
  if (!content ||
      !webkit_user_content_manager_register_script_message_handler_with_reply(content, keys_handler, keys_world)) {
    return;
  }
  content_ = platform::glib::add_ref(content);
  using Script = platform::glib::Boxed<WebKitUserScript, webkit_user_script_get_type>;
  // A popup shares its opener's user content: its presses must not move the
  // opener's history.
  Script script(webkit_user_script_new_for_world(
      outside_popups(history_keys_script).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, keys_world, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + keys_handler).c_str(),
                   G_CALLBACK(on_history_key), this);
}

gboolean BrowserKeys::on_history_key(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer self) {
  auto* keys = static_cast<BrowserKeys*>(self);
  if (jsc_value_is_string(value)) {
    platform::glib::Text way(jsc_value_to_string(value));
    if (std::string_view(way.get()) == "back") webkit_web_view_go_back(keys->view_.get());
    if (std::string_view(way.get()) == "forward") webkit_web_view_go_forward(keys->view_.get());
  }
  platform::glib::Object<JSCValue> nothing(jsc_value_new_null(jsc_value_get_context(value)));
  webkit_script_message_reply_return_value(reply, nothing.get());
  return TRUE;
}

// The print dialog runs its own loop: not inside the key's dispatch, and
// with the view and window held for as long as it is open.
void BrowserKeys::print() {
  if (*printing_) return;
  *printing_ = true;
  struct Job {
    std::shared_ptr<bool> printing;
    platform::glib::Object<WebKitWebView> view;
    platform::glib::Object<GtkWindow> window;
  };
  auto* job = new Job{printing_, platform::glib::add_ref(view_.get()), platform::glib::add_ref(window_)};
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer data) -> gboolean {
        auto* asked = static_cast<Job*>(data);
        *asked->printing = false;
        // The window may have closed since the key.
        if (!gtk_widget_get_visible(GTK_WIDGET(asked->window.get()))) return G_SOURCE_REMOVE;
        *asked->printing = true;
        platform::glib::Object<WebKitPrintOperation> operation(webkit_print_operation_new(asked->view.get()));
        webkit_print_operation_run_dialog(operation.get(), asked->window.get());
        *asked->printing = false;
        return G_SOURCE_REMOVE;
      },
      job, +[](gpointer data) { delete static_cast<Job*>(data); });
}

gboolean BrowserKeys::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self) {
  auto* keys = static_cast<BrowserKeys*>(self);
  const guint mods = held_modifiers(event->state);
  if (mods != GDK_CONTROL_MASK) return FALSE;
  int notches = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP: notches = 1; break;
    case GDK_SCROLL_DOWN: notches = -1; break;
    case GDK_SCROLL_SMOOTH: {
      keys->wheel_ -= event->delta_y;
      double whole = std::trunc(keys->wheel_);
      keys->wheel_ -= whole;
      notches = static_cast<int>(whole);
      break;
    }
    default: return FALSE;
  }
  if (notches != 0) keys->zoom_to(zoom_by_notches(keys->zoom_, notches));
  return TRUE;
}

gboolean BrowserKeys::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* keys = static_cast<BrowserKeys*>(self);
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  if (event->button == 8) webkit_web_view_go_back(keys->view_.get());
  if (event->button == 9) webkit_web_view_go_forward(keys->view_.get());
  return FALSE;
}

// A new web process starts at 100 %.
void BrowserKeys::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* keys = static_cast<BrowserKeys*>(self);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (std::abs(webkit_web_view_get_zoom_level(view) - keys->zoom_) > 0.0001) {
    webkit_web_view_set_zoom_level(view, keys->zoom_);
  }
}

}  // namespace

GtkWidget* with_browser_keys(GtkWindow* window, WebKitWebView* view) {
  auto* keys = new BrowserKeys(window, view);
  GtkWidget* overlay = keys->overlay();
  g_object_set_data_full(
      G_OBJECT(overlay), "velmor-browser-keys", keys, +[](gpointer data) { delete static_cast<BrowserKeys*>(data); });
  return overlay;
}

}  // namespace velmor::framework::gtk
