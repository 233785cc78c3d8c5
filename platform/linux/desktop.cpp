#include "platform/desktop.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <system_error>

namespace velmor::platform {
namespace {

// A file manager that is started on demand (D-Bus activation) needs a moment;
// one that does not answer at all must not hold the caller much longer.
constexpr int file_manager_timeout_ms = 5000;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};

Error from(GError* raw) {
  GErrorPtr error(raw);
  return Error(error && error->message ? error->message : "unknown error");
}

Result<std::string> file_uri(const std::filesystem::path& path) {
  GError* error = nullptr;
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &error));
  if (!uri) return std::unexpected(from(error));
  return std::string(uri.get());
}

bool file_manager_shows(const std::string& uri) {
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, GObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", "ShowItems",
                                                g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                file_manager_timeout_ms, nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

Result<void> open_with_default_handler(std::string_view address) {
  if (address.find('\0') != std::string_view::npos) return fail("the address contains a NUL character");
  std::string text(address);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return std::unexpected(from(error));
  return {};
}

Result<void> reveal_in_folder(const std::filesystem::path& path) {
  std::error_code failure;
  auto absolute = std::filesystem::absolute(path, failure);
  if (failure) return fail(failure.message());
  auto uri = file_uri(absolute);
  if (!uri) return std::unexpected(uri.error());
  if (file_manager_shows(*uri)) return {};
  auto folder = file_uri(absolute.parent_path());
  if (!folder) return std::unexpected(folder.error());
  return open_with_default_handler(*folder);
}

}  // namespace velmor::platform
