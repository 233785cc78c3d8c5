#pragma once

// The frame the window manager puts around a window, read from X.

#include <gtk/gtk.h>

#include <chrono>
#include <optional>

#include "framework/placement.hpp"
#include "framework/types.hpp"

namespace velmor::framework::gtk {

// The top-left corner, in the screen's pixels, of the frame that the window
// manager put around `window`, read from the frame window itself.
//
// GDK works the outer corner out from the client's place less
// _NET_FRAME_EXTENTS. A window manager that changes both (openbox, at every
// maximize and restore) updates the two one after the other, and between them,
// for as long as the client takes to repaint, that sum names a corner the frame
// never had. The frame window moves in one step.
//
// Empty when the window is not on X11, not yet realized, or not reparented
// (no window manager, or client-side decorations): GDK's own answer holds then.
std::optional<PhysicalPosition> wm_frame_origin(GtkWindow* window);

// The frame, in the screen's pixels, that the window manager says it will put
// around `window` once it is shown, asked before it is: where it has to stand
// depends on it, and X tells a window's frame only when it has one. Realizes
// the window. Empty when not on X11, when the window manager cannot tell
// (it does not announce _NET_REQUEST_FRAME_EXTENTS) or does not within
// `limit`.
std::optional<FrameExtents> requested_frame_extents(GtkWindow* window, std::chrono::milliseconds limit);

}  // namespace velmor::framework::gtk
