/*
 * Sets and reads the calling thread's description through kernel32 functions looked up by name at
 * run time, by way of one process-wide LookupCalls instance. Each public function resolves its
 * pointer once, on its first call, and then either does nothing or returns an empty string when
 * kernel32 or the function is not found.
 */
#include "platform/windows/thread_description.hpp"

#include <windows.h>

#include "platform/windows/lookup_calls.hpp"
#include "platform/windows/wide.hpp"

namespace velmor::platform {
namespace win {

LookupCalls& lookup_calls() {
  static LookupCalls calls;
  return calls;
}

}  // namespace win

namespace {

using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

template <class Function>
Function kernel32_function(const char* name) {
  HMODULE kernel = ::GetModuleHandleA("kernel32");
  FARPROC found = kernel != nullptr ? win::lookup_calls().find_function(kernel, name) : nullptr;
  // The pointer passes through void* to turn the FARPROC into the requested function pointer type.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(found));
}

}  // namespace

void set_thread_description(std::string_view name) {
  static const auto set = kernel32_function<SetDescription>("SetThreadDescription");
  if (set == nullptr) return;
  const std::wstring text = wide::from_utf8(name);
  // A failing call is ignored: the description is only for debuggers.
  (void)set(::GetCurrentThread(), text.c_str());
}

std::string thread_description() {
  static const auto get = kernel32_function<GetDescription>("GetThreadDescription");
  if (get == nullptr) return {};
  PWSTR raw = nullptr;
  std::string text;
  if (SUCCEEDED(get(::GetCurrentThread(), &raw)) && raw != nullptr) text = wide::to_utf8(raw);
  ::LocalFree(raw);
  return text;
}

}  // namespace velmor::platform
