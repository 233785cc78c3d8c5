// A window whose web process has ended (a crash, the engine's memory limit, a
// kill) shows nothing until it loads again: the product's engine tells its
// host and offers a page the user can reload. Here the start address is
// loaded again once; when that fails too (its load, or its process), the
// window shows the retry screen, and shows it at every further end until the
// user leaves it.

#include "framework/gtk/engine_internal.hpp"

namespace velmor::framework::gtk {

namespace {

// One reload without the user, then the retry screen at every end until the
// user leaves it (its Retry): a page that takes its process down as it loads
// never loads over and over by itself.
struct WebProcessRecovery {
  std::string start_address;
  bool may_reload = true;
  bool retry_screen_uncommitted = false;
  bool showing_retry_screen = false;
};

void recovery_on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* recovery = static_cast<WebProcessRecovery*>(data);
  if (std::exchange(recovery->retry_screen_uncommitted, false)) {
    recovery->showing_retry_screen = true;
  } else if (std::exchange(recovery->showing_retry_screen, false)) {
    recovery->may_reload = true;
  }
}

void recovery_on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  // Ended on purpose by whoever holds the view; a view whose window is gone
  // has nothing to show.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !gtk_widget_get_parent(GTK_WIDGET(view))) return;
  auto* recovery = static_cast<WebProcessRecovery*>(data);
  if (std::exchange(recovery->may_reload, false)) {
    webkit_web_view_load_uri(view, recovery->start_address.c_str());
    return;
  }
  // The same empty document as an address that never came: the retry
  // screen's own script replaces it.
  recovery->retry_screen_uncommitted = true;
  recovery->showing_retry_screen = false;
  webkit_web_view_load_html(view, empty_document, recovery->start_address.c_str());
}

}  // namespace

void recover_when_web_process_ends(WebKitWebView* view, const std::string& start_address) {
  auto* recovery = new WebProcessRecovery{start_address};
  // The view owns it: released with the view, after its last signal.
  g_object_set_data_full(G_OBJECT(view), "velmor-web-process-recovery", recovery,
                         [](gpointer data) { delete static_cast<WebProcessRecovery*>(data); });
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(recovery_on_web_process_terminated), recovery);
  g_signal_connect(view, "load-changed", G_CALLBACK(recovery_on_load_changed), recovery);
}

}  // namespace velmor::framework::gtk
