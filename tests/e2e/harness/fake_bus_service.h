/* What the fake session-bus services share: owning one name with one object,
 * printing "ready" once the name is owned, ending on SIGTERM or SIGINT, and
 * appending each call to a log as one JSON line. */
#pragma once

#include <gio/gio.h>
#include <stdio.h>

extern FILE *fake_log;

/* Appends text to the log as a JSON string. */
void fake_log_string(const char *text);

/* Ends the log's current line and writes it out, so the test sees it now. */
void fake_log_end_line(void);

/* Answers one call. The call's log line is begun with its method; the
 * handler adds its fields and ends the line. */
typedef void (*FakeCallHandler)(const gchar *method, GVariant *parameters, GDBusMethodInvocation *invocation);

/* Opens the log at log_path, owns bus_name with the interface of the
 * introspection XML at object_path, and serves calls until a signal or the
 * loss of the name. What main returns. */
int fake_bus_service_run(const char *log_path, const char *bus_name, const char *object_path, const char *introspection,
                         FakeCallHandler handler);
