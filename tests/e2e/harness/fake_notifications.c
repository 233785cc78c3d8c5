/* Owns org.freedesktop.Notifications on the session bus and appends each call
 * to a log as one JSON line: {"method": ..., "app_name": ..., "summary": ...,
 * "body": ...} for Notify, {"method": ...} for the others. Prints "ready" once
 * the name is owned. */
#include <string.h>

#include "fake_bus_service.h"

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

/* Counter for the ids handed out by new notifications; the first id given is 1, and the counter is
   never reset. */
static guint32 last_id;

static void on_call(const gchar *method, GVariant *parameters, GDBusMethodInvocation *invocation) {
  if (strcmp(method, "Notify") == 0) {
    const gchar *app_name = NULL, *icon = NULL, *summary = NULL, *body = NULL;
    guint32 replaces = 0;
    /* Only the first five children are read. The icon (child 2) is read but never logged, and
       actions, hints and timeout are ignored. */
    g_variant_get_child(parameters, 0, "&s", &app_name);
    g_variant_get_child(parameters, 1, "u", &replaces);
    g_variant_get_child(parameters, 2, "&s", &icon);
    g_variant_get_child(parameters, 3, "&s", &summary);
    g_variant_get_child(parameters, 4, "&s", &body);
    fputs(", \"app_name\": ", fake_log);
    fake_log_string(app_name);
    fputs(", \"summary\": ", fake_log);
    fake_log_string(summary);
    fputs(", \"body\": ", fake_log);
    fake_log_string(body);
    fake_log_end_line();
    /* A nonzero replaces id is echoed back as the notification's id; zero takes the next counter
       value. Example: a first call with replaces 0 returns 1, and a later call with replaces 7
       returns 7 and leaves the counter at 1. */
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", replaces ? replaces : ++last_id));
    return;
  }
  /* Every other method logs only its name, so the line is ended before the reply is chosen. */
  fake_log_end_line();
  if (strcmp(method, "GetCapabilities") == 0) {
    /* The NULL entry ends the string vector that the ^as format reads. */
    const gchar *capabilities[] = {"body", "actions", NULL};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "velmor-e2e", "velmor", "1", "1.2"));
  } else {
    /* CloseNotification and any other method get an empty reply, and no NotificationClosed signal
       is ever emitted. */
    g_dbus_method_invocation_return_value(invocation, NULL);
  }
}

int main(int argc, char **argv) {
  const char *log_path = NULL;
  for (int i = 1; i < argc; ++i) {
    /* Only --log FILE is read and other arguments are skipped; a --log with nothing after it
       leaves log_path unset and leads to the usage message. */
    if (strcmp(argv[i], "--log") == 0 && i + 1 < argc) log_path = argv[++i];
  }
  if (!log_path) {
    g_printerr("usage: %s --log FILE\n", argv[0]);
    return 2;
  }
  return fake_bus_service_run(log_path, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                              introspection, on_call);
}
