/* A bare WebKitGTK window: one GtkWindow holding one WebKitWebView on the
 * address in argv[1], nothing else. The start-up benchmark runs it next to
 * velmor-desktop so the shell's own cost can be told from the engine's; the
 * end-to-end harness uses it to check itself without the shell. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static gboolean on_close(GtkWidget *widget, GdkEvent *event, gpointer data) {
  (void)widget;
  (void)event;
  (void)data;
  gtk_main_quit();
  return FALSE;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    g_printerr("usage: %s URL [TITLE]\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 2 ? argv[2] : "bare-webkit");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_close), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
