/*
 * Builds the message shown when the Microsoft Edge WebView2 Runtime is missing, naming the
 * download page that platform/runtime_missing.hpp provides.
 */
#include <fmt/format.h>

#include "platform/runtime_missing.hpp"

namespace velmor::platform {

std::string missing_runtime_message() {
  return fmt::format(
      "This app needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.\n\n"
      "Download and install it from {}, then start the app again.",
      webview_runtime_download_page);
}

}  // namespace velmor::platform
