#pragma once

// The windows that pages ask for (window.open, a link or form aimed at a new
// window), opened as the product's engine opens them for a host that leaves
// the request alone: plain browser windows whose web views are related to
// their opener's (same web process and profile, so `window.opener` and the
// cookies are shared). A popup has no window label, no navigation judge, no
// remembered state, none of the window's scripts and no page bridge.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/gtk/user_activation.hpp"
#include "platform/linux/glib_holders.hpp"

namespace velmor::framework::gtk {

class PopupWindow;

// `source`, a window's user script, made to do nothing in a popup's documents:
// WebKit runs its opener's user scripts there too. A popup is told by its
// opener at the document's start, before any script of the page; a popup
// opened without one, or whose page let go of it, runs them, and the page
// bridge's endpoint still refuses its calls.
std::string outside_popups(std::string_view source);

// Whether the opener's frame of `origin` (nothing when it cannot be told) may
// open a window now; it uses up the activation that allows it.
using PopupGate = std::function<bool(const std::optional<std::string>& origin)>;

// Where a popup goes on the screen: the request's features where given, kept
// on the monitor (as Chromium keeps a popup on screen), else the default.
struct PopupPlace {
  int x = 0, y = 0, width = 0, height = 0;
  bool positioned = false;
};
PopupPlace popup_place(const GdkRectangle& requested, const GdkRectangle& monitor, int default_width,
                       int default_height);

// The popups opened from one window and from its popups in turn; they go
// with it.
class Popups {
 public:
  Popups();
  Popups(const Popups&) = delete;
  Popups& operator=(const Popups&) = delete;
  ~Popups();

  // Hears the window's requests for new windows; `tracked` and `untracked`
  // tell the engine of each popup's web view as it comes and goes.
  void watch(WebKitWebView* opener, PopupGate gate, std::function<void(WebKitWebView*)> tracked,
             std::function<void(WebKitWebView*)> untracked);
  void close_all();

  bool holds(WebKitWebView* view) const { return find(view) != nullptr; }
  // Whether `download`, started in one of the popups, may go on: as in the
  // window, a stranger's document needs the user's input in that popup.
  bool may_download(WebKitDownload* download, std::string_view own_host);

  // Whether the user's latest press went to a popup: a popup that runs its
  // opener's scripts (one without an opener) reports its frames' input on the
  // window's channel, and that must not activate the window's frames.
  bool input_elsewhere() const { return input_in_popup_; }

 private:
  friend class PopupWindow;
  static gboolean on_opener_input(GtkWidget*, GdkEvent* event, gpointer self);
  static GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction* action, gpointer self);
  GtkWidget* create(WebKitWebView* opener, WebKitNavigationAction* action);
  PopupWindow* find(WebKitWebView* view) const;
  void closed(PopupWindow* popup);

  WebKitWebView* main_ = nullptr;
  PopupGate gate_;
  std::function<void(WebKitWebView*)> tracked_;
  std::function<void(WebKitWebView*)> untracked_;
  std::vector<std::unique_ptr<PopupWindow>> open_;
  bool input_in_popup_ = false;
};

class PopupWindow {
 public:
  PopupWindow(Popups& owner, WebKitWebView* opener, const std::string& address);
  PopupWindow(const PopupWindow&) = delete;
  PopupWindow& operator=(const PopupWindow&) = delete;
  ~PopupWindow();

  WebKitWebView* view() const { return view_.get(); }
  // The user's input in the popup, which WebKit tells no frame of: it counts
  // for the popup's own document.
  bool activated(ActivationClock::time_point now, bool take);

 private:
  static void on_ready_to_show(WebKitWebView* view, gpointer self);
  static void on_close(WebKitWebView* view, gpointer self);
  static void on_title(GObject* view, GParamSpec*, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_input(GtkWidget*, GdkEvent* event, gpointer self);
  void place();

  Popups& owner_;
  ::GtkWindow* window_ = nullptr;
  platform::glib::Object<WebKitWebView> view_;
  std::optional<ActivationClock::time_point> input_;
  platform::glib::SourceId closing_;
  int opener_width_ = 0, opener_height_ = 0;
};

}  // namespace velmor::framework::gtk
