#include "framework/gtk/wm_frame.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace velmor::framework::gtk {

std::optional<PhysicalPosition> wm_frame_origin(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return std::nullopt;
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  // The window manager may destroy its frame at any moment; an X error then
  // must not end the program.
  gdk_x11_display_error_trap_push(display);
  ::Window frame = GDK_WINDOW_XID(gdk_window);
  ::Window root = 0;
  bool reparented = false;
  for (;;) {
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x, frame, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == root || parent == 0) break;
    frame = parent;
    reparented = true;
  }
  int left = 0, top = 0;
  unsigned int width = 0, height = 0, border = 0, depth = 0;
  ::Window geometry_root = 0;
  const bool read = reparented && XGetGeometry(x, frame, &geometry_root, &left, &top, &width, &height, &border, &depth);
  if (gdk_x11_display_error_trap_pop(display) != 0 || !read) return std::nullopt;
  return PhysicalPosition{left, top};
}

}  // namespace velmor::framework::gtk
