#pragma once

#include <string>

namespace velmor::platform {

// The page where the user gets the WebView2 runtime.
inline constexpr const char* webview_runtime_download_page =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// The text of the dialog shown when the webview cannot be created because its
// runtime is missing: what is wrong and where to get it.
std::string missing_runtime_message();

// Shows that dialog (a message box with an OK button, owned by no window) and
// returns when the user has closed it. Does nothing on Linux.
void show_missing_runtime_message();

}  // namespace velmor::platform
