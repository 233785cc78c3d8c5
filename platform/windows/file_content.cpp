#include "platform/file_content.hpp"

#include <windows.h>

#include <cstdint>

#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "platform/windows/api_path.hpp"
#include "platform/windows/handle.hpp"

namespace velmor::platform {

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto name = win::native_name(path);
  if (!name) return std::unexpected(name.error());
  const std::string shown = utf8_of_path(path);
  // Not even looked at: a device's attributes can be those of a file.
  if (win::names_device(*name)) return fail(fmt::format("{} is not a regular file", shown));
  // Tested before the open too: opening a device can have effects of its own.
  const DWORD attributes = ::GetFileAttributesW(name->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(os_error_text(last_os_error()));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fail(fmt::format("{} is not a regular file", shown));

  win::Handle file(::CreateFileW(name->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return fail(os_error_text(last_os_error()));
  // A device name (NUL, CON, COM1) opens a device, not a file.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return fail(fmt::format("{} is not a regular file", shown));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return fail(os_error_text(last_os_error()));
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return fail(fmt::format("{} is not a regular file", shown));
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > max_bytes) return fail(fmt::format("{} is larger than {} bytes", shown, max_bytes));

  // One byte beyond the limit tells a file that grew while it was read.
  std::string text(max_bytes + 1, '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    const std::size_t left = text.size() - have;
    const DWORD chunk = left < (std::size_t{1} << 30) ? static_cast<DWORD>(left) : DWORD{1} << 30;
    DWORD got = 0;
    if (!::ReadFile(file.get(), text.data() + have, chunk, &got, nullptr)) return fail(os_error_text(last_os_error()));
    if (got == 0) break;
    have += got;
  }
  if (have > max_bytes) return fail(fmt::format("{} is larger than {} bytes", shown, max_bytes));
  text.resize(have);
  return text;
}

}  // namespace velmor::platform
