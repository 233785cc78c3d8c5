// Whether a response is saved instead of shown, and whether a download came short.

#include "framework/gtk/download_checks.hpp"

#include <glib.h>

#include <limits>
#include <string>

namespace velmor::framework::gtk {

bool downloads_instead(bool shown, unsigned status) {
  if (shown) return false;
  return status == 0 || (status >= 200 && status < 300 && status != 204 && status != 205);
}

bool cut_short(std::uint64_t announced, std::optional<std::string_view> encoding, std::uint64_t received) {
  if (announced == 0 || announced == std::numeric_limits<std::uint64_t>::max()) return false;
  if (encoding && g_ascii_strcasecmp(std::string(*encoding).c_str(), "identity") != 0) return false;
  return received != announced;
}

}  // namespace velmor::framework::gtk
