// A bare WebKitGTK window that runs the shell's two page scripts, behind a
// recording stand-in for the page bridge, on the address in argv[1]. It lets
// the scripts be checked in the real engine without the rest of the shell.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "src/page_scripts/page_scripts.hpp"

namespace {

// Records each call as a result of the harness's web server (a plain POST:
// keep-alive requests have a small size quota) and answers as the shell
// would: the path for save_download, a refusal for anything else.
constexpr const char* recording_bridge = R"JS(
(function () {
  window.__VELMOR__ = Object.freeze({ invoke: function (command, args) {
    var record = { command: command, keys: Object.keys(args || {}).sort(), name: args && args.name, data: args && args.data };
    fetch('/__result', { method: 'POST', body: JSON.stringify({ name: 'invoke', value: record }),
                         headers: { 'Content-Type': 'text/plain' } });
    if (command !== 'save_download') return Promise.reject('Command ' + command + ' not allowed by ACL');
    if (args && args.name === 'reject-me.bin') return Promise.reject('Invalid padding');
    return Promise.resolve('/downloads/' + args.name);
  } });
})();
)JS";

void add_script(WebKitUserContentManager* manager, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// A load that fails for want of a network leaves an empty document under the
// failed address (not the engine's error page), so the retry screen can take
// over; a load stopped on purpose (cancelled, turned into a download) does not.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR) {
    return FALSE;
  }
  g_printerr("load failed (%s %d): %s\n", g_quark_to_string(error->domain), error->code, error->message);
  webkit_web_view_load_html(view, "", uri);
  return TRUE;
}

gboolean on_close(GtkWidget*, GdkEvent*, gpointer) {
  gtk_main_quit();
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    g_printerr("usage: %s URL [TITLE]\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  add_script(manager, recording_bridge);
  add_script(manager, std::string(velmor::page_scripts::offline_retry_script()));
  add_script(manager, std::string(velmor::page_scripts::download_capture_script()));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 2 ? argv[2] : "script-host");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_close), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
