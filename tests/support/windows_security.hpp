#pragma once

#ifdef _WIN32
#include <windows.h>
#include <sddl.h>

#include <cstddef>
#include <string>
#include <vector>

namespace velmor::test_support {

// The current user's SID in its text form; empty if it cannot be had.
inline std::wstring current_user_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::byte> buffer(size);
  const bool got = size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  ::CloseHandle(token);
  LPWSTR text = nullptr;
  if (!got || !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

// The access list of a security descriptor in its text form; empty if it
// cannot be had.
inline std::wstring access_list_text(PSECURITY_DESCRIPTOR security) {
  LPWSTR text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(security, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                              &text, nullptr))
    return {};
  std::wstring out(text);
  ::LocalFree(text);
  return out;
}

}  // namespace velmor::test_support
#endif
