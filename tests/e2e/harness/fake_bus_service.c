/*
 * Runs one fake service. fake_bus_service_run opens the log, parses the introspection XML and asks
 * GLib to own the name; once the connection is up, on_bus registers the node's first interface at
 * the object path. After that, on_acquired prints "ready", and on_lost or a signal quits the loop.
 * Each call reaches on_call, which opens the JSON line with the method name and passes the call to
 * the handler kept in call_handler; that handler must finish the line. The log, the loop and the
 * handler are file-wide statics, so this module serves one service at a time.
 */
#include "fake_bus_service.h"

#include <glib-unix.h>
#include <signal.h>

FILE *fake_log;

static GMainLoop *loop;
static FakeCallHandler call_handler;

void fake_log_string(const char *text) {
  fputc('"', fake_log);
  for (const unsigned char *p = (const unsigned char *)text; *p; ++p) {
    if (*p == '"' || *p == '\\')
      fprintf(fake_log, "\\%c", *p);
    else if (*p < 0x20)
      fprintf(fake_log, "\\u%04x", *p);
    else
      fputc(*p, fake_log);
  }
  fputc('"', fake_log);
}

void fake_log_end_line(void) {
  fputs("}\n", fake_log);
  fflush(fake_log);
}

static void on_call(GDBusConnection *connection, const gchar *sender, const gchar *path, const gchar *interface,
                    const gchar *method, GVariant *parameters, GDBusMethodInvocation *invocation, gpointer data) {
  (void)connection;
  (void)sender;
  (void)path;
  (void)interface;
  (void)data;
  /* The JSON object is left open here: the handler appends its ", field: value" pairs and closes
     it with fake_log_end_line. */
  fputs("{\"method\": ", fake_log);
  fake_log_string(method);
  call_handler(method, parameters, invocation);
}

/* Only method calls are served; the property get and set slots are empty. */
static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};

struct service {
  GDBusNodeInfo *info;
  const char *object_path;
};

static void on_bus(GDBusConnection *connection, const gchar *name, gpointer data) {
  (void)name;
  const struct service *service = data;
  GError *error = NULL;
  /* Only interfaces[0] is registered, so the XML's first interface is the one served. A failed
     registration quits the loop, after which run still returns 0. */
  if (!g_dbus_connection_register_object(connection, service->object_path, service->info->interfaces[0], &vtable, NULL,
                                         NULL, &error)) {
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

int fake_bus_service_run(const char *log_path, const char *bus_name, const char *object_path, const char *introspection,
                         FakeCallHandler handler) {
  fake_log = fopen(log_path, "a");
  if (!fake_log) {
    perror(log_path);
    return 1;
  }
  call_handler = handler;
  struct service service = {g_dbus_node_info_new_for_xml(introspection, NULL), object_path};
  loop = g_main_loop_new(NULL, FALSE);
  g_unix_signal_add(SIGTERM, on_signal, NULL);
  g_unix_signal_add(SIGINT, on_signal, NULL);
  /* DO_NOT_QUEUE makes a name already held by another process fail at once through on_lost instead
     of waiting in the queue. The service struct lives in this frame, which outlives the loop that
     uses it. */
  guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, bus_name, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus, on_acquired,
                               on_lost, &service, NULL);
  g_main_loop_run(loop);
  /* Teardown happens only after the loop has quit, whatever the reason it quit. */
  g_bus_unown_name(owner);
  g_main_loop_unref(loop);
  g_dbus_node_info_unref(service.info);
  fclose(fake_log);
  return 0;
}
