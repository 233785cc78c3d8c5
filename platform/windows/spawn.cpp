#include "platform/spawn.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "platform/os_error.hpp"
#include "platform/windows/shell_calls.hpp"
#include "platform/windows/wide.hpp"

namespace velmor::platform {

// The shell's "open" with the parameters as one command line: the started
// program splits it itself (split_windows_arguments gives what it receives).
// No owner and no folder: the installer inherits this process's current
// folder. It must not wait for a click (no UI) and must have been handed over
// before this process ends, which follows at once (no async).
Result<void> start_program(std::string_view program, std::string_view parameters) {
  auto file = wide::name_from_utf8(program);
  if (!file) return std::unexpected(file.error());
  auto arguments = wide::name_from_utf8(parameters);
  if (!arguments) return std::unexpected(arguments.error());
  const bool com = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file->c_str();
  info.lpParameters = arguments->empty() ? nullptr : arguments->c_str();
  info.nShow = SW_SHOW;
  const bool started = win::shell_calls().execute(&info) != FALSE;
  const int code = started ? 0 : last_os_error();
  if (com) ::CoUninitialize();
  if (!started) return fail(os_error_text(code));
  return {};
}

}  // namespace velmor::platform
