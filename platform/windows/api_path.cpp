/*
 * Turns a path into the name the Windows file calls get, and back. api_path asks GetFullPathNameW
 * for the absolute form and adds a verbatim or UNC prefix. names_device tests for the device
 * prefix, and ordinary_path strips what api_path added, so the names shown stay familiar.
 */
#include "platform/windows/api_path.hpp"

#include <windows.h>

#include <string_view>

#include "platform/os_error.hpp"
#include "platform/windows/wide.hpp"

namespace velmor::platform::win {
namespace {

constexpr std::wstring_view verbatim = L"\\\\?\\";
constexpr std::wstring_view device = L"\\\\.\\";
constexpr std::wstring_view nt_object = L"\\??\\";

bool starts_with(std::wstring_view text, std::wstring_view head) { return text.substr(0, head.size()) == head; }

}  // namespace

Result<std::wstring> api_path(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  if (given.find(L'\0') != std::wstring::npos) return fail(std::string(wide::nul_in_name));
  // An empty name names nothing; the call's own error says so.
  if (given.empty() || starts_with(given, verbatim) || starts_with(given, device) || starts_with(given, nt_object))
    return given;

  // Room for the given name plus MAX_PATH covers most joins with the current folder in one call;
  // the loop grows the buffer when it does not.
  std::wstring full(given.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return fail(os_error_text(last_os_error()));
    // Too small a buffer: the length asked for counts the terminating NUL.
    if (length >= full.size()) {
      full.resize(length);
      continue;
    }
    // On success the length leaves out the NUL, so this cuts the buffer down to the name itself.
    full.resize(length);
    break;
  }
  if (starts_with(full, verbatim) || starts_with(full, device)) return full;
  // A share: \\server\share\a becomes \\?\UNC\server\share\a, with the two leading backslashes
  // dropped.
  if (starts_with(full, L"\\\\")) return std::wstring(L"\\\\?\\UNC\\") + full.substr(2);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return std::wstring(verbatim) + full;
  return full;
}

bool names_device(std::wstring_view api_name) { return starts_with(api_name, device); }

std::wstring ordinary_path(std::wstring_view path) {
  // Eight is the length of the UNC prefix, so \\?\UNC\srv\share becomes \\srv\share.
  if (starts_with(path, L"\\\\?\\UNC\\")) return L"\\\\" + std::wstring(path.substr(8));
  if (starts_with(path, verbatim)) return std::wstring(path.substr(verbatim.size()));
  return std::wstring(path);
}

}  // namespace velmor::platform::win
