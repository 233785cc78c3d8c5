/*
 * Opens addresses with the desktop's default handler through GIO, and reveals a file by asking the
 * session bus's org.freedesktop.FileManager1 service to show it. reveal_in_folder makes the path
 * absolute, turns it into a file URI and tries the file manager first. When the bus or that call
 * fails, it opens the parent folder's URI with the default handler instead.
 */
#include "platform/desktop.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <system_error>

#include "platform/linux/glib_holders.hpp"

namespace velmor::platform {
namespace {

// A file manager that is started on demand (D-Bus activation) needs a moment;
// one that does not answer at all must not hold the caller much longer.
constexpr int file_manager_timeout_ms = 5000;

// Falls back to a fixed text when GLib set no error or the error has no message.
Error from(const glib::ErrorPtr& error) { return Error(error && error->message ? error->message : "unknown error"); }

Result<std::string> file_uri(const std::filesystem::path& path) {
  glib::ErrorPtr error;
  glib::Text uri(g_filename_to_uri(path.c_str(), nullptr, glib::out(error)));
  if (!uri) return std::unexpected(from(error));
  return std::string(uri.get());
}

bool file_manager_shows(const std::string& uri) {
  glib::ErrorPtr error;
  glib::Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, glib::out(error)));
  if (!bus) return false;
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  glib::Variant reply(
      g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                  "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""),
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, file_manager_timeout_ms, nullptr, glib::out(error)));
  // Only whether a reply came matters; its contents are never read, and a missing bus also gives
  // false.
  return reply != nullptr;
}

}  // namespace

Result<void> open_with_default_handler(std::string_view address) {
  // A NUL would cut the C string short and launch a different address.
  if (address.find('\0') != std::string_view::npos) return fail("the address contains a NUL character");
  std::string text(address);
  glib::ErrorPtr error;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, glib::out(error))) return std::unexpected(from(error));
  return {};
}

Result<void> reveal_in_folder(const std::filesystem::path& path) {
  std::error_code failure;
  // g_filename_to_uri accepts only absolute file names.
  auto absolute = std::filesystem::absolute(path, failure);
  if (failure) return fail(failure.message());
  auto uri = file_uri(absolute);
  if (!uri) return std::unexpected(uri.error());
  if (file_manager_shows(*uri)) return {};
  // The fallback opens the folder, not the file, so the file is never handed to its own handler.
  auto folder = file_uri(absolute.parent_path());
  if (!folder) return std::unexpected(folder.error());
  return open_with_default_handler(*folder);
}

}  // namespace velmor::platform
