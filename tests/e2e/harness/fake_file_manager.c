/* Owns org.freedesktop.FileManager1 on the session bus and appends each call to
 * a log as one JSON line: {"method": ..., "uris": [...], "startup_id": ...}.
 * Prints "ready" once the name is owned. --fail answers every call with an
 * error, so a caller's fallback can be seen. */
#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>
#include <string.h>

static const char introspection[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "<method name='ShowItemProperties'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

static FILE *log_file;
static gboolean fail_calls;
static GMainLoop *loop;

static void write_json_string(const char *text) {
  fputc('"', log_file);
  for (const unsigned char *p = (const unsigned char *)text; *p; ++p) {
    if (*p == '"' || *p == '\\')
      fprintf(log_file, "\\%c", *p);
    else if (*p < 0x20)
      fprintf(log_file, "\\u%04x", *p);
    else
      fputc(*p, log_file);
  }
  fputc('"', log_file);
}

static void on_call(GDBusConnection *connection, const gchar *sender, const gchar *path, const gchar *interface,
                    const gchar *method, GVariant *parameters, GDBusMethodInvocation *invocation, gpointer data) {
  (void)connection;
  (void)sender;
  (void)path;
  (void)interface;
  (void)data;
  const gchar **uris = NULL;
  const gchar *startup_id = NULL;
  g_variant_get(parameters, "(^a&s&s)", &uris, &startup_id);
  fputs("{\"method\": ", log_file);
  write_json_string(method);
  fputs(", \"uris\": [", log_file);
  for (gsize i = 0; uris && uris[i]; ++i) {
    if (i) fputs(", ", log_file);
    write_json_string(uris[i]);
  }
  fputs("], \"startup_id\": ", log_file);
  write_json_string(startup_id);
  fputs("}\n", log_file);
  fflush(log_file);
  g_free(uris);
  if (fail_calls)
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "refused by the test");
  else
    g_dbus_method_invocation_return_value(invocation, NULL);
}

static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};

static void on_bus(GDBusConnection *connection, const gchar *name, gpointer data) {
  (void)name;
  GDBusNodeInfo *info = data;
  GError *error = NULL;
  if (!g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable,
                                         NULL, NULL, &error)) {
    g_printerr("register: %s\n", error->message);
    g_main_loop_quit(loop);
  }
}

static void on_acquired(GDBusConnection *connection, const gchar *name, gpointer data) {
  (void)connection;
  (void)name;
  (void)data;
  puts("ready");
  fflush(stdout);
}

static void on_lost(GDBusConnection *connection, const gchar *name, gpointer data) {
  (void)connection;
  (void)data;
  g_printerr("lost or could not own %s\n", name);
  g_main_loop_quit(loop);
}

static gboolean on_signal(gpointer data) {
  (void)data;
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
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
  log_file = fopen(log_path, "a");
  if (!log_file) {
    perror(log_path);
    return 1;
  }
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(introspection, NULL);
  loop = g_main_loop_new(NULL, FALSE);
  g_unix_signal_add(SIGTERM, on_signal, NULL);
  g_unix_signal_add(SIGINT, on_signal, NULL);
  guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                               on_bus, on_acquired, on_lost, info, NULL);
  g_main_loop_run(loop);
  g_bus_unown_name(owner);
  g_main_loop_unref(loop);
  g_dbus_node_info_unref(info);
  fclose(log_file);
  return 0;
}
