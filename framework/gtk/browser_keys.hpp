#pragma once

// The browser keys that WebView2 gives a page by default: zoom (Ctrl+plus,
// Ctrl+minus, Ctrl+0, Ctrl+wheel), find (Ctrl+F, F3), print (Ctrl+P), reload
// (Ctrl+R, F5; with Shift, past the cache), back and forward (Alt+Left,
// Alt+Right, the mouse's side buttons).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace velmor::framework::gtk {

// The widget to put in `window` in place of `view`: the view under an
// overlay that carries the find bar and hears the keys. The keys' state goes
// with that widget.
GtkWidget* with_browser_keys(GtkWindow* window, WebKitWebView* view);

}  // namespace velmor::framework::gtk
