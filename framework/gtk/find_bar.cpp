/*
 * A find bar laid over a web view: a text entry, a match-count label and previous, next and close
 * buttons, packed in a frame held to the top end. Each edit of the entry runs `search`, which asks
 * the view's find controller both to find and to count; the controller's found, failed and counted
 * signals set `total_` and refresh the label, marking the entry as an error at zero. `next` and
 * `previous` step through matches only while the bar is open with matches, and otherwise open it
 * and search again. Once the frame is destroyed, `detach` clears the widget pointers, so later
 * controller answers change only `total_`.
 */
#include "framework/gtk/find_bar.hpp"

#include <fmt/format.h>

#include <utility>

namespace velmor::framework::gtk {

namespace {
// Wrapping around means that stepping past the last match comes back to the first.
constexpr guint32 find_options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
// Counting stops somewhere on a huge page; Chromium's count has no limit
// that a page of text reaches.
constexpr guint max_counted = 100000;
}  // namespace

// For example, 0 gives "No matches", 1 gives "1 match" and 7 gives "7 matches".
std::string count_text(unsigned matches) {
  if (matches == 0) return "No matches";
  if (matches == 1) return "1 match";
  return fmt::format("{} matches", matches);
}

FindBar::FindBar(WebKitWebView* view) : view_(view), finder_(webkit_web_view_get_find_controller(view)) {
  entry_ = gtk_entry_new();
  gtk_entry_set_width_chars(GTK_ENTRY(entry_), 24);
  gtk_widget_set_name(entry_, "find-text");
  count_ = gtk_label_new("");
  gtk_widget_set_name(count_, "find-count");
  gtk_label_set_width_chars(GTK_LABEL(count_), 11);
  auto button = [](const char* icon, const char* tip) {
    GtkWidget* widget = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(widget, tip);
    gtk_button_set_relief(GTK_BUTTON(widget), GTK_RELIEF_NONE);
    gtk_widget_set_can_focus(widget, FALSE);
    return widget;
  };
  GtkWidget* up = button("go-up-symbolic", "Previous match");
  GtkWidget* down = button("go-down-symbolic", "Next match");
  GtkWidget* shut = button("window-close-symbolic", "Close");

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_container_set_border_width(GTK_CONTAINER(row), 4);
  gtk_box_pack_start(GTK_BOX(row), entry_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), count_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), up, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), down, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), shut, FALSE, FALSE, 0);
  // An overlay child has no background of its own.
  gtk_style_context_add_class(gtk_widget_get_style_context(row), GTK_STYLE_CLASS_BACKGROUND);

  frame_ = gtk_frame_new(nullptr);
  gtk_widget_set_name(frame_, "find-bar");
  gtk_container_add(GTK_CONTAINER(frame_), row);
  gtk_widget_set_halign(frame_, GTK_ALIGN_END);
  gtk_widget_set_valign(frame_, GTK_ALIGN_START);
  gtk_widget_set_margin_end(frame_, 16);
  gtk_widget_show_all(row);
  // With no_show_all set, a show_all on the overlay leaves the bar hidden; only `open` shows it,
  // and the row was already shown so that it appears with the frame.
  gtk_widget_set_no_show_all(frame_, TRUE);

  g_signal_connect(entry_, "changed", G_CALLBACK(on_changed), this);
  g_signal_connect(entry_, "key-press-event", G_CALLBACK(on_entry_key), this);
  g_signal_connect_swapped(up, "clicked", G_CALLBACK(+[](FindBar* bar) { bar->previous(); }), this);
  g_signal_connect_swapped(down, "clicked", G_CALLBACK(+[](FindBar* bar) { bar->next(); }), this);
  g_signal_connect_swapped(shut, "clicked", G_CALLBACK(+[](FindBar* bar) { bar->close(); }), this);
  // The widgets go with their overlay, the finder's late answers may not.
  g_signal_connect_swapped(frame_, "destroy", G_CALLBACK(+[](FindBar* bar) { bar->detach(); }), this);
  g_signal_connect(finder_, "found-text", G_CALLBACK(on_found), this);
  g_signal_connect(finder_, "failed-to-find-text", G_CALLBACK(on_failed), this);
  g_signal_connect(finder_, "counted-matches", G_CALLBACK(on_counted), this);
}

// Every handler that has this bar as its data is cut from the controller; `detach` then cuts the
// frame's handlers if the frame still lives.
FindBar::~FindBar() {
  g_signal_handlers_disconnect_by_data(finder_, this);
  detach();
}

void FindBar::detach() {
  if (frame_) g_signal_handlers_disconnect_by_data(frame_, this);
  // With these cleared, `open`, `close`, `search` and `show_count` return early.
  frame_ = entry_ = count_ = nullptr;
}

void FindBar::open() {
  if (!frame_) return;
  open_ = true;
  gtk_widget_show(frame_);
  gtk_widget_grab_focus(entry_);
  // Selecting the whole text lets new typing replace the last search.
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
}

// As in Chromium, the match that was found stays selected in the page.
void FindBar::close() {
  if (!open_ || !frame_) return;
  open_ = false;
  // Finishing the search clears the highlighting of the other matches.
  webkit_find_controller_search_finish(finder_);
  gtk_widget_hide(frame_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void FindBar::next() {
  // A closed bar or a search with no matches gets a fresh search instead of a step, so Enter after
  // a failed search tries again.
  if (!open_ || total_ == 0) {
    open();
    search();
    return;
  }
  webkit_find_controller_search_next(finder_);
}

void FindBar::previous() {
  if (!open_ || total_ == 0) {
    open();
    search();
    return;
  }
  webkit_find_controller_search_previous(finder_);
}

void FindBar::search() {
  if (!entry_) return;
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
  // The count is reset before the answers come back, so a step taken meanwhile searches again.
  total_ = 0;
  if (!*text) {
    webkit_find_controller_search_finish(finder_);
    gtk_label_set_text(GTK_LABEL(count_), "");
    gtk_style_context_remove_class(gtk_widget_get_style_context(entry_), GTK_STYLE_CLASS_ERROR);
    return;
  }
  // Only the first found-text report after this flag is set carries the new search's count.
  searching_ = true;
  webkit_find_controller_search(finder_, text, find_options, max_counted);
  // The search selects the first match; the separate count arrives through counted-matches.
  webkit_find_controller_count_matches(finder_, text, find_options, max_counted);
}

void FindBar::show_count() {
  if (!count_ || !entry_) return;
  gtk_label_set_text(GTK_LABEL(count_), count_text(total_).c_str());
  GtkStyleContext* style = gtk_widget_get_style_context(entry_);
  if (total_ == 0) {
    gtk_style_context_add_class(style, GTK_STYLE_CLASS_ERROR);
  } else {
    gtk_style_context_remove_class(style, GTK_STYLE_CLASS_ERROR);
  }
}

void FindBar::on_changed(GtkEditable*, gpointer self) { static_cast<FindBar*>(self)->search(); }

gboolean FindBar::on_entry_key(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* bar = static_cast<FindBar*>(self);
  const guint mods = held_modifiers(event->state);
  switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      // Only an exact Shift or no modifier is taken; any other combination is left to the entry's
      // default handling.
      if (mods == GDK_SHIFT_MASK) {
        bar->previous();
      } else if (mods == 0) {
        bar->next();
      } else {
        return FALSE;
      }
      return TRUE;
    case GDK_KEY_Escape:
      if (mods != 0) return FALSE;
      bar->close();
      return TRUE;
    default: return FALSE;
  }
}

void FindBar::on_found(WebKitFindController*, guint count, gpointer self) {
  auto* bar = static_cast<FindBar*>(self);
  // Only a new search counts: a move to the next match reports one.
  if (std::exchange(bar->searching_, false) && count != G_MAXUINT) bar->total_ = count;
  bar->show_count();
}

void FindBar::on_failed(WebKitFindController*, gpointer self) {
  auto* bar = static_cast<FindBar*>(self);
  // Clearing `searching_` keeps a later found-text report from this search from setting the count.
  bar->total_ = 0;
  bar->searching_ = false;
  bar->show_count();
}

void FindBar::on_counted(WebKitFindController*, guint count, gpointer self) {
  auto* bar = static_cast<FindBar*>(self);
  // The counted total replaces whatever the found report set, whether or not a search is pending.
  bar->total_ = count;
  bar->show_count();
}

}  // namespace velmor::framework::gtk
