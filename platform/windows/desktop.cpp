#include "platform/desktop.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <memory>
#include <system_error>

#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "platform/windows/shell_calls.hpp"
#include "platform/windows/wide.hpp"

namespace velmor::platform {
namespace win {

ShellCalls& shell_calls() {
  static ShellCalls calls;
  return calls;
}

}  // namespace win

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

// No verb: the default verb of the handler, which need not be "open". No
// flags: where no program takes the address, the shell offers the user one,
// as it does for a browser's links.
Result<void> shell_open(const std::wstring& file) {
  ComScope com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = 0;
  info.lpVerb = nullptr;
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!win::shell_calls().execute(&info)) return fail(os_error_text(last_os_error()));
  return {};
}

struct IdListFree {
  void operator()(ITEMIDLIST* list) const { ::CoTaskMemFree(list); }
};
using IdList = std::unique_ptr<ITEMIDLIST, IdListFree>;

IdList parse_name(const std::wstring& name) {
  PIDLIST_ABSOLUTE raw = nullptr;
  if (FAILED(::SHParseDisplayName(name.c_str(), nullptr, &raw, 0, nullptr))) return nullptr;
  return IdList(raw);
}

// The folder that holds the item, opened with the one item selected.
bool explorer_shows(const std::filesystem::path& file) {
  ComScope com;
  const IdList folder = parse_name(file.parent_path().native());
  const IdList item = parse_name(file.native());
  if (!folder || !item) return false;
  PCUITEMID_CHILD child = ::ILFindLastID(item.get());
  return SUCCEEDED(win::shell_calls().open_folder_and_select(folder.get(), 1, &child, 0));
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
  if (absolute.native().find(L'\0') != std::wstring::npos) return fail(std::string(wide::nul_in_name));
  if (explorer_shows(absolute)) return {};
  return shell_open(absolute.parent_path().native());
}

}  // namespace velmor::platform
