/*
 * Shows the missing-runtime message in an ownerless error box that waits for OK, through
 * shell_calls() so a test can record it instead.
 */
#include "platform/runtime_missing.hpp"

#include <windows.h>

#include "platform/windows/shell_calls.hpp"
#include "platform/windows/wide.hpp"

namespace velmor::platform {

void show_missing_runtime_message() {
  const std::wstring text = wide::from_utf8(missing_runtime_message());
  win::shell_calls().message_box(nullptr, text.c_str(), L"Missing Dependency: WebView2 Runtime", MB_OK | MB_ICONERROR);
}

}  // namespace velmor::platform
