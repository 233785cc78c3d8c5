/* Owns org.freedesktop.FileManager1 on the session bus and appends each call to
 * a log as one JSON line: {"method": ..., "uris": [...], "startup_id": ...}.
 * Prints "ready" once the name is owned. --fail answers every call with an
 * error, so a caller's fallback can be seen. */
#include <string.h>

#include "fake_bus_service.h"

static const char introspection[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "<method name='ShowItemProperties'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

static gboolean fail_calls;

static void on_call(const gchar *method, GVariant *parameters, GDBusMethodInvocation *invocation) {
  (void)method; /* already in the log line; every method is answered alike */
  const gchar **uris = NULL;
  const gchar *startup_id = NULL;
  g_variant_get(parameters, "(^a&s&s)", &uris, &startup_id);
  fputs(", \"uris\": [", fake_log);
  for (gsize i = 0; uris && uris[i]; ++i) {
    if (i) fputs(", ", fake_log);
    fake_log_string(uris[i]);
  }
  fputs("], \"startup_id\": ", fake_log);
  fake_log_string(startup_id);
  fake_log_end_line();
  g_free(uris);
  if (fail_calls)
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "refused by the test");
  else
    g_dbus_method_invocation_return_value(invocation, NULL);
}

int main(int argc, char **argv) {
  const char *log_path = NULL;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--log") == 0 && i + 1 < argc)
      log_path = argv[++i];
    else if (strcmp(argv[i], "--fail") == 0)
      fail_calls = TRUE;
  }
  if (!log_path) {
    g_printerr("usage: %s --log FILE [--fail]\n", argv[0]);
    return 2;
  }
  return fake_bus_service_run(log_path, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", introspection,
                              on_call);
}
