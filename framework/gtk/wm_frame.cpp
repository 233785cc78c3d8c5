// The frame the window manager puts around a window, read from X.

#include "framework/gtk/wm_frame.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <thread>

namespace velmor::framework::gtk {

// The header says what the corner is for; here the corner is found by climbing from the client's X
// window through its parents until the next parent is the root, then reading where that topmost
// window sits on the root.
std::optional<PhysicalPosition> wm_frame_origin(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  // A widget that is not realized has no GdkWindow, and a window from another GDK backend has no X
  // id to climb from.
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return std::nullopt;
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  // The window manager may destroy its frame at any moment; an X error then
  // must not end the program.
  gdk_x11_display_error_trap_push(display);
  ::Window frame = GDK_WINDOW_XID(gdk_window);
  ::Window root = 0;
  // It stays false when the client's own parent is already the root, so no frame window exists and
  // the result is empty.
  bool reparented = false;
  for (;;) {
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    // A failed query, for instance because the window is gone, stops the climb at the last window
    // reached.
    if (!XQueryTree(x, frame, &root, &parent, &children, &count)) break;
    // XQueryTree allocates the list of children even though only the parent is used, so it is
    // freed on every step.
    if (children) XFree(children);
    if (parent == root || parent == 0) break;
    frame = parent;
    reparented = true;
  }
  int left = 0, top = 0;
  unsigned int width = 0, height = 0, border = 0, depth = 0;
  ::Window geometry_root = 0;
  // The && skips XGetGeometry for a window that was never reparented; for a direct child of the
  // root, the returned left and top are in root coordinates, which are the screen's pixels.
  const bool read = reparented && XGetGeometry(x, frame, &geometry_root, &left, &top, &width, &height, &border, &depth);
  // The trap is popped on every path after the push; any X error during the climb or the read
  // discards the corner, even one read without trouble.
  if (gdk_x11_display_error_trap_pop(display) != 0 || !read) return std::nullopt;
  return PhysicalPosition{left, top};
}

namespace {
// It asks for at most four 32-bit items from offset 0 without deleting the property; anything
// other than exactly four cardinals of format 32, including a property not yet set, gives nothing,
// so the caller can poll.
std::optional<FrameExtents> read_frame_extents(Display* x, ::Window window, Atom property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left_over = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(x, window, property, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                                        &left_over, &data);
  std::optional<FrameExtents> extents;
  if (status == Success && type == XA_CARDINAL && format == 32 && count == 4) {
    // Xlib hands 32-bit items as longs.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    extents = FrameExtents{static_cast<std::int32_t>(values[0]), static_cast<std::int32_t>(values[1]),
                           static_cast<std::int32_t>(values[2]), static_cast<std::int32_t>(values[3])};
  }
  // The buffer is freed even when its contents were rejected.
  if (data) XFree(data);
  return extents;
}
}  // namespace

std::optional<FrameExtents> requested_frame_extents(GtkWindow* window, std::chrono::milliseconds limit) {
  // The window needs its X id before the request can name it, and realizing gives it one without
  // showing it.
  gtk_widget_realize(GTK_WIDGET(window));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return std::nullopt;
  GdkScreen* screen = gdk_window_get_screen(gdk_window);
  // A window manager that does not list the hint never answers, so waiting for it would only spend
  // `limit`.
  if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS"))) {
    return std::nullopt;
  }
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const ::Window xid = GDK_WINDOW_XID(gdk_window);
  const Atom property = gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS");

  gdk_x11_display_error_trap_push(display);
  // The event starts zeroed, so its data fields stay zero; only the type, target window, message
  // type and format are set.
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.display = x;
  request.xclient.window = xid;
  request.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_REQUEST_FRAME_EXTENTS");
  request.xclient.format = 32;
  // Sent to the root window with the substructure masks, the way a client message reaches the
  // window manager.
  XSendEvent(x, GDK_WINDOW_XID(gdk_screen_get_root_window(screen)), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &request);
  XFlush(x);
  // The answer is a property the window manager sets; GDK's own event
  // handling is left alone by reading the property rather than its event.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<FrameExtents> extents;
  for (;;) {
    extents = read_frame_extents(x, xid, property);
    // The property is read at least once, even with a zero limit; with a limit of 50 ms it is
    // polled about every millisecond until it appears or the 50 ms are up.
    if (extents || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // An X error during the send or any read makes the answer empty, even when extents were read.
  if (gdk_x11_display_error_trap_pop(display) != 0) return std::nullopt;
  return extents;
}

}  // namespace velmor::framework::gtk
