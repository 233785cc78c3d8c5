#include "platform/desktop.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <memory>
#include <system_error>

#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "platform/windows/wide.hpp"

namespace velmor::platform {
namespace {

// The shell's calls want COM on the calling thread; what this call set up it
// also takes down.
class ComScope {
 public:
  ComScope() : ready_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComScope() {
    if (ready_) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool ready_;
};

Result<void> shell_open(const std::wstring& file) {
  ComScope com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) return fail(os_error_text(last_os_error()));
  return {};
}

struct IdListFree {
  void operator()(PIDLIST_ABSOLUTE list) const { ::CoTaskMemFree(list); }
};

bool explorer_shows(const std::wstring& file) {
  ComScope com;
  PIDLIST_ABSOLUTE raw = nullptr;
  if (FAILED(::SHParseDisplayName(file.c_str(), nullptr, &raw, 0, nullptr)) || raw == nullptr) return false;
  std::unique_ptr<ITEMIDLIST, IdListFree> item(raw);
  // With no children given, the folder of the item is opened with the item selected.
  return SUCCEEDED(::SHOpenFolderAndSelectItems(item.get(), 0, nullptr, 0));
}

}  // namespace

Result<void> open_with_default_handler(std::string_view address) {
  auto file = wide::name_from_utf8(address);
  if (!file) return std::unexpected(file.error());
  return shell_open(*file);
}

Result<void> reveal_in_folder(const std::filesystem::path& path) {
  std::error_code failure;
  auto absolute = std::filesystem::absolute(path, failure);
  if (failure) return fail(failure.message());
  const std::wstring& native = absolute.native();
  if (native.find(L'\0') != std::wstring::npos) return fail(std::string(wide::nul_in_name));
  if (explorer_shows(native)) return {};
  return shell_open(absolute.parent_path().native());
}

}  // namespace velmor::platform
