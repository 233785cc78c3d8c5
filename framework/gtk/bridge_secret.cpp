// Finding the process's secret in a request's Content-Type.

#include "framework/gtk/bridge_secret.hpp"

#include <glib.h>

#include <cstddef>

#include "platform/linux/glib_holders.hpp"

namespace velmor::framework::gtk {

bool holds_secret(const char* content_type, std::string_view secret) {
  if (!content_type) return false;
  bool found = false;
  platform::glib::Strv parts(g_strsplit(content_type, ";", -1));
  for (gchar** part = parts.get(); *part; ++part) {
    std::string_view item = g_strstrip(*part);
    auto equals = item.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = item.substr(0, equals), value = item.substr(equals + 1);
    if (g_ascii_strncasecmp(name.data(), secret_parameter.data(), name.size()) != 0 ||
        name.size() != secret_parameter.size()) {
      continue;
    }
    // Every byte compared, so the time taken says nothing of the secret.
    unsigned char differ = value.size() == secret.size() ? 0 : 1;
    for (std::size_t i = 0; i < value.size() && i < secret.size(); ++i) {
      differ |= static_cast<unsigned char>(value[i] ^ secret[i]);
    }
    found = differ == 0;
    break;
  }
  return found;
}

}  // namespace velmor::framework::gtk
