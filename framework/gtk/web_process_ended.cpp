// A window whose web process has ended (a crash, the engine's memory limit, a
// kill) shows nothing until it loads again: the product's engine tells its
// host and offers a page the user can reload. Here the start address is
// loaded again once; when that fails too (its load, or its process), the
// window shows the retry screen.

#include "framework/gtk/engine_internal.hpp"

namespace velmor::framework::gtk {

namespace {

// The same empty document as an address that never came, so that the retry
// screen's own script replaces it and its button loads the start address.
constexpr const char* nothing_shown = "<!doctype html><html><head></head><body></body></html>";

struct Recovery {
  std::string start_address;
  // The current document, or the one on its way, is the automatic reload's:
  // a second end there is not met with a third load of the same page.
  bool reloaded = false;
  bool reload_uncommitted = false;
};

void on_committed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* recovery = static_cast<Recovery*>(data);
  if (recovery->reload_uncommitted) {
    recovery->reload_uncommitted = false;
  } else {
    recovery->reloaded = false;
  }
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  // Ended on purpose by whoever holds the view; a view whose window is gone
  // has nothing to show.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !gtk_widget_get_parent(GTK_WIDGET(view))) return;
  auto* recovery = static_cast<Recovery*>(data);
  if (recovery->reloaded) {
    // A load of the failed document stays its own, so the next end reloads.
    recovery->reload_uncommitted = false;
    recovery->reloaded = false;
    webkit_web_view_load_html(view, nothing_shown, recovery->start_address.c_str());
    return;
  }
  recovery->reloaded = true;
  recovery->reload_uncommitted = true;
  webkit_web_view_load_uri(view, recovery->start_address.c_str());
}

}  // namespace

void recover_when_web_process_ends(WebKitWebView* view, const std::string& start_address) {
  auto* recovery = new Recovery{start_address};
  // The view owns it: released with the view, after its last signal.
  g_object_set_data_full(G_OBJECT(view), "velmor-web-process-recovery", recovery,
                         [](gpointer data) { delete static_cast<Recovery*>(data); });
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), recovery);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_committed), recovery);
}

}  // namespace velmor::framework::gtk
