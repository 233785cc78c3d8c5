/* Owns org.freedesktop.Notifications on the session bus and appends each call
 * to a log as one JSON line: {"method": ..., "app_name": ..., "summary": ...,
 * "body": ...} for Notify, {"method": ...} for the others. Prints "ready" once
 * the name is owned. */
#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>
#include <string.h>

static const char introspection[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

static FILE *log_file;
static GMainLoop *loop;
static guint32 last_id;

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
  fputs("{\"method\": ", log_file);
  write_json_string(method);
  if (strcmp(method, "Notify") == 0) {
    const gchar *app_name = NULL, *icon = NULL, *summary = NULL, *body = NULL;
    guint32 replaces = 0;
    g_variant_get_child(parameters, 0, "&s", &app_name);
    g_variant_get_child(parameters, 1, "u", &replaces);
    g_variant_get_child(parameters, 2, "&s", &icon);
    g_variant_get_child(parameters, 3, "&s", &summary);
    g_variant_get_child(parameters, 4, "&s", &body);
    fputs(", \"app_name\": ", log_file);
    write_json_string(app_name);
    fputs(", \"summary\": ", log_file);
    write_json_string(summary);
    fputs(", \"body\": ", log_file);
    write_json_string(body);
    fputs("}\n", log_file);
    fflush(log_file);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", replaces ? replaces : ++last_id));
    return;
  }
  fputs("}\n", log_file);
  fflush(log_file);
  if (strcmp(method, "GetCapabilities") == 0) {
    const gchar *capabilities[] = {"body", "actions", NULL};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "velmor-e2e", "velmor", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(invocation, NULL);
  }
}

static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};

static void on_bus(GDBusConnection *connection, const gchar *name, gpointer data) {
  (void)name;
  GDBusNodeInfo *info = data;
  GError *error = NULL;
  if (!g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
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
    if (strcmp(argv[i], "--log") == 0 && i + 1 < argc) log_path = argv[++i];
  }
  if (!log_path) {
    g_printerr("usage: %s --log FILE\n", argv[0]);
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
  guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                               on_bus, on_acquired, on_lost, info, NULL);
  g_main_loop_run(loop);
  g_bus_unown_name(owner);
  g_main_loop_unref(loop);
  g_dbus_node_info_unref(info);
  fclose(log_file);
  return 0;
}
