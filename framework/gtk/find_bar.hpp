#pragma once

// The find bar of the browser keys: a small bar over the page's top right
// corner with the search text, the number of matches, and buttons for the
// previous and next match and for closing.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace velmor::framework::gtk {

// The modifiers of a key or pointer event that a shortcut looks at (not the
// lock keys).
inline guint held_modifiers(guint state) { return state & static_cast<guint>(gtk_accelerator_get_default_mod_mask()); }

// What the bar says of `matches`.
std::string count_text(unsigned matches);

class FindBar {
 public:
  explicit FindBar(WebKitWebView* view);
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;
  ~FindBar();

  // The bar's widget, for an overlay; it stays hidden until opened.
  GtkWidget* widget() const { return frame_; }

  bool is_open() const { return open_; }
  // Shows the bar with its text selected, ready to be typed over.
  void open();
  void close();
  // The next or previous match; opens the bar first when it is closed.
  void next();
  void previous();

  // The widgets are gone or going: forget them (their overlay destroys them).
  void detach();

 private:
  void search();
  void show_count();
  static void on_changed(GtkEditable*, gpointer self);
  static gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static void on_found(WebKitFindController*, guint count, gpointer self);
  static void on_failed(WebKitFindController*, gpointer self);
  static void on_counted(WebKitFindController*, guint count, gpointer self);

  WebKitWebView* view_;
  WebKitFindController* finder_;
  GtkWidget* frame_ = nullptr;
  GtkWidget* entry_ = nullptr;
  GtkWidget* count_ = nullptr;
  bool open_ = false;
  // WebKit tells how many matches there are, not which one is selected.
  unsigned total_ = 0;
  bool searching_ = false;
};

}  // namespace velmor::framework::gtk
