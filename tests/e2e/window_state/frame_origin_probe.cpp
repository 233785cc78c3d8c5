// A bare GTK window that prints, at every event that can move its frame, the
// frame's corner as the engine reads it: "origin <x> <y>" per line, flushed.
// Usage: frame-origin-probe

#include <gtk/gtk.h>

#include <cstdio>

#include "framework/gtk/wm_frame.hpp"

namespace {

void print_origin(GtkWidget* widget) {
  if (auto origin = velmor::framework::gtk::wm_frame_origin(GTK_WINDOW(widget))) {
    std::printf("origin %d %d\n", origin->x, origin->y);
    std::fflush(stdout);
  }
}

gboolean on_event(GtkWidget* widget, GdkEvent*, gpointer) {
  print_origin(widget);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "frame origin");
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  gtk_widget_add_events(window, GDK_PROPERTY_CHANGE_MASK | GDK_STRUCTURE_MASK);
  for (const char* signal : {"configure-event", "window-state-event", "property-notify-event"}) {
    g_signal_connect(window, signal, G_CALLBACK(on_event), nullptr);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
