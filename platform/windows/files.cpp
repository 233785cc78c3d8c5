#include "platform/files.hpp"

#include <windows.h>
#include <sddl.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "platform/random.hpp"
#include "platform/windows/handle.hpp"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;

bool exists_code(DWORD code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }

// The folder refuses the new file, not the data: then a rewrite in place may
// still succeed, and its open fails before anything is truncated if it cannot.
bool folder_refuses(DWORD code) { return code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT; }
bool rename_refused(DWORD code) {
  return folder_refuses(code) || code == ERROR_SHARING_VIOLATION || code == ERROR_NOT_SAME_DEVICE;
}

std::string random_suffix() { return fmt::format("{:016x}", random_u64()); }

std::optional<FileIdentity> identity_of(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandle(file, &info) ||
      !::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    return std::nullopt;
  }
  constexpr DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  if ((info.dwFileAttributes & not_plain) != 0 || info.nFileSizeHigh != 0 || info.nFileSizeLow != 0) return std::nullopt;
  // The change time is in units of 100 ns.
  const std::int64_t changed = basic.ChangeTime.QuadPart;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                      changed / 10'000'000, (changed % 10'000'000) * 100};
}

Result<ReplaceOutcome> rewrite_in_place(const wchar_t* name, const std::string& shown, std::span<const std::byte> bytes) {
  win::Handle file(::CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 nullptr));
  if (!file.valid()) return fail(os_error_text(last_os_error()));
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return fail(fmt::format("{} is not a regular file", shown));
  FILE_END_OF_FILE_INFO end{};
  if (!::SetFileInformationByHandle(file.get(), FileEndOfFileInfo, &end, sizeof end)) {
    return fail(os_error_text(last_os_error()));
  }
  if (int code = win::write_all(file.get(), bytes.data(), bytes.size()); code != 0) {
    return fail(win::write_error_text(code));
  }
  if (!::FlushFileBuffers(file.get())) return fail(os_error_text(last_os_error()));
  if (int code = file.close(); code != 0) return fail(os_error_text(code));
  return ReplaceOutcome::RewrittenInPlace;
}

// The current user, who alone may enter a private folder.
std::optional<std::wstring> user_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  win::Handle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::byte> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return std::nullopt;
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return std::nullopt;
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

}  // namespace

Result<CreateOutcome> create_new_file(const fs::path& path, std::span<const std::uint8_t> bytes, NewFileKind kind) {
  auto name = win::native_name(path);
  if (!name) return std::unexpected(name.error());
  const DWORD attributes = kind == NewFileKind::Temporary ? FILE_ATTRIBUTE_TEMPORARY : FILE_ATTRIBUTE_NORMAL;
  // CREATE_NEW also refuses a link at the path, dangling or not.
  win::Handle file(::CreateFileW(*name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr));
  if (!file.valid()) {
    const DWORD code = ::GetLastError();
    if (exists_code(code)) return CreateOutcome::AlreadyExists;
    return fail(os_error_text(static_cast<int>(code)));
  }
  if (int code = win::write_all(file.get(), bytes.data(), bytes.size()); code != 0) {
    file.close();
    ::DeleteFileW(*name);
    return fail(win::write_error_text(code));
  }
  if (int code = file.close(); code != 0) {
    ::DeleteFileW(*name);
    return fail(os_error_text(code));
  }
  return CreateOutcome::Created;
}

Result<ReplaceOutcome> replace_file(const fs::path& path, std::span<const std::byte> bytes) {
  auto given = win::native_name(path);
  if (!given) return std::unexpected(given.error());

  fs::path target = path;
  DWORD attributes = ::GetFileAttributesW(*given);
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link to a regular file stays, and the file it names gets the bytes.
    std::error_code ec;
    if (fs::is_regular_file(fs::status(path, ec))) {
      target = fs::canonical(path, ec);
      if (ec) return fail(fmt::format("cannot resolve {}: {}", utf8_of_path(path), ec.message()));
      attributes = ::GetFileAttributesW(target.c_str());
    }
  }
  const std::wstring native = target.native();
  const std::string shown = utf8_of_path(target);
  if (exists && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail(fmt::format("{} is a folder", shown));
  }
  const bool regular = exists && attributes != INVALID_FILE_ATTRIBUTES &&
                       (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  if (regular) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return fail(fmt::format("{} is read-only", shown));
    win::Handle probe(::CreateFileW(native.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!probe.valid()) return fail(fmt::format("{} cannot be written: {}", shown, os_error_text(last_os_error())));
  }

  const fs::path folder = target.parent_path();
  std::wstring temp;
  HANDLE raw = INVALID_HANDLE_VALUE;
  DWORD create_error = 0;
  for (int attempt = 0; attempt < 8 && raw == INVALID_HANDLE_VALUE; ++attempt) {
    temp = (folder / path_from_utf8(fmt::format("{}.{}.tmp", utf8_of_path(target.filename()), random_suffix()))).native();
    raw = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    create_error = raw == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    if (raw == INVALID_HANDLE_VALUE && !exists_code(create_error)) break;
  }
  if (raw == INVALID_HANDLE_VALUE) {
    if (regular && folder_refuses(create_error)) return rewrite_in_place(native.c_str(), shown, bytes);
    return fail(fmt::format("cannot create a file beside {}: {}", shown, os_error_text(static_cast<int>(create_error))));
  }

  win::Handle file(raw);
  auto abandon = [&temp, &file](std::string text) {
    if (file.valid()) file.close();
    ::DeleteFileW(temp.c_str());
    return fail(std::move(text));
  };
  if (int code = win::write_all(file.get(), bytes.data(), bytes.size()); code != 0) {
    return abandon(win::write_error_text(code));
  }
  // Else a power loss after the rename can leave the name on an empty file.
  if (!::FlushFileBuffers(file.get())) return abandon(os_error_text(last_os_error()));
  if (int code = file.close(); code != 0) return abandon(os_error_text(code));
  // Write-through: the rename is on the disk when the call returns, which is
  // what syncing the folder gives on Linux.
  if (!::MoveFileExW(temp.c_str(), native.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = ::GetLastError();
    ::DeleteFileW(temp.c_str());
    if (regular && rename_refused(code)) return rewrite_in_place(native.c_str(), shown, bytes);
    return fail(fmt::format("cannot replace {}: {}", shown, os_error_text(static_cast<int>(code))));
  }
  return ReplaceOutcome::Replaced;
}

std::optional<FileIdentity> empty_file_at(const fs::path& path) {
  if (!win::native_name(path)) return std::nullopt;
  // Attributes only, the link itself rather than what it names.
  win::Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                 nullptr));
  if (!file.valid() || ::GetFileType(file.get()) != FILE_TYPE_DISK) return std::nullopt;
  return identity_of(file.get());
}

Result<fs::path> create_private_folder(const fs::path& parent, std::string_view prefix) {
  auto sid = user_sid();
  if (!sid) return fail(os_error_text(last_os_error()));
  // Protected: nothing is inherited from the parent, and only the user gets in.
  const std::wstring descriptor = L"D:P(A;OICI;FA;;;" + *sid + L")";
  PSECURITY_DESCRIPTOR security = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor.c_str(), SDDL_REVISION_1, &security, nullptr)) {
    return fail(os_error_text(last_os_error()));
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), security, FALSE};
  constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  Result<fs::path> outcome = fail("no free folder name");
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 6; ++i) name += alphabet[random_u64() % alphabet.size()];
    const fs::path folder = parent / path_from_utf8(name);
    if (!win::native_name(folder)) {
      outcome = fail(std::string(wide::nul_in_name));
      break;
    }
    if (::CreateDirectoryW(folder.c_str(), &attributes)) {
      outcome = folder;
      break;
    }
    const DWORD code = ::GetLastError();
    if (!exists_code(code)) {
      outcome = fail(os_error_text(static_cast<int>(code)));
      break;
    }
  }
  ::LocalFree(security);
  return outcome;
}

Result<PlaceOutcome> move_into_reservation(const fs::path& from, const fs::path& to, FileIdentity reserved) {
  if (!win::native_name(from) || !win::native_name(to)) return fail(std::string(wide::nul_in_name));
  if (::GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES) {
    if (empty_file_at(to) != reserved) return PlaceOutcome::Taken;
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return fail(os_error_text(last_os_error()));
    return PlaceOutcome::Placed;
  }
  const DWORD missing = ::GetLastError();
  if (missing != ERROR_FILE_NOT_FOUND && missing != ERROR_PATH_NOT_FOUND) return fail(os_error_text(static_cast<int>(missing)));
  // Without MOVEFILE_REPLACE_EXISTING the move takes the name only while it is free.
  if (::MoveFileExW(from.c_str(), to.c_str(), 0)) return PlaceOutcome::Placed;
  const DWORD code = ::GetLastError();
  if (exists_code(code)) return PlaceOutcome::Taken;
  return fail(os_error_text(static_cast<int>(code)));
}

void remove_reservation(const fs::path& path, FileIdentity reserved) {
  if (empty_file_at(path) == reserved) ::DeleteFileW(path.c_str());
}

}  // namespace velmor::platform
