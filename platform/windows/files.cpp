/*
 * Windows file operations: exclusive creation of new files, replacement of a file's content
 * through a temporary file beside it, folder creation, private folders, and placing a file onto a
 * reserved empty file. Every name first goes through win::native_name, whose errors are passed on
 * unchanged. The calls that tests need to refuse or record go through the shared file_calls()
 * table; the other system calls are made directly. A replacement writes and flushes a temporary
 * file, then puts it in place with ReplaceFileW or MoveFileExW. It falls back to rewriting the old
 * file in place only when the folder or the rename refuses. A reservation is known by the
 * FileIdentity of an empty file, which the place and remove calls compare before touching the
 * name.
 */
#include "platform/files.hpp"

#include <windows.h>
#include <sddl.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "platform/random.hpp"
#include "platform/windows/api_path.hpp"
#include "platform/windows/file_calls.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/wide.hpp"

namespace velmor::platform {
namespace win {

// One table for the whole process, built on first use; a test changes its members through the
// returned reference, and every later call sees the change.
FileCalls& file_calls() {
  static FileCalls calls;
  return calls;
}

}  // namespace win

namespace {

namespace fs = std::filesystem;

// A creation call reports a taken name with either code, so both count as "exists" rather than as
// a failure.
bool exists_code(DWORD code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }

// The folder refuses the new file, not the data: then a rewrite in place may
// still succeed, and its open fails before anything is truncated if it cannot.
bool folder_refuses(DWORD code) { return code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT; }
// The failures of ReplaceFileW after which writing the old file in place is still worth trying:
// the folder refuses, another program holds the file unshared, or the temporary file sits on
// another volume.
bool rename_refused(DWORD code) {
  return folder_refuses(code) || code == ERROR_SHARING_VIOLATION || code == ERROR_NOT_SAME_DEVICE;
}

// Always 16 lowercase hex digits, zero-padded: a random value of 0xab gives "00000000000000ab".
std::string random_suffix() { return fmt::format("{:016x}", random_u64()); }

// Whether the folder's listing holds the last component of `name`, by the
// volume's comparison of names. A wildcard would match other names, and no
// file name holds one.
bool listed_in_its_folder(const std::wstring& name) {
  // Either separator counts; a name with none is all file name.
  const std::size_t last = name.find_last_of(L"\\/");
  const std::wstring_view file = std::wstring_view(name).substr(last == std::wstring::npos ? 0 : last + 1);
  // A trailing separator leaves an empty file name, which is never reported as listed.
  if (file.empty() || file.find_first_of(L"*?<>\"") != std::wstring_view::npos) return false;
  WIN32_FIND_DATAW found{};
  // An exact-name search: a handle back means the folder lists the entry even though its
  // attributes could not be read; the basic level skips the short name.
  const HANDLE listing = ::FindFirstFileExW(name.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (listing == INVALID_HANDLE_VALUE) return false;
  ::FindClose(listing);
  return true;
}

// Only a plain empty file gets an identity. It is built from the volume serial number, the 64-bit
// file index and the change time, so a file rewritten under the same index no longer matches.
std::optional<FileIdentity> identity_of(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandle(file, &info) ||
      !::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    return std::nullopt;
  }
  constexpr DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  // Any content, or a folder, link or device, means the name no longer holds an empty placeholder.
  if ((info.dwFileAttributes & not_plain) != 0 || info.nFileSizeHigh != 0 || info.nFileSizeLow != 0)
    return std::nullopt;
  // The change time is in units of 100 ns.
  const std::int64_t changed = basic.ChangeTime.QuadPart;
  // The change time is split into seconds and nanoseconds: 123456789 units give 12 s and 3456789 ×
  // 100 = 345678900 ns.
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                      changed / 10'000'000, (changed % 10'000'000) * 100};
}

// Opens the existing file, cuts it to zero length, then writes, flushes and closes it. From the
// truncation on, a failed write leaves the file holding only what was written.
Result<ReplaceOutcome> rewrite_in_place(const wchar_t* name, const std::string& shown,
                                        std::span<const std::byte> bytes) {
  win::Handle file(
      ::CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return fail(os_error_text(last_os_error()));
  // A device name opens a device, which must not be truncated or written as a file.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return fail(fmt::format("{} is not a regular file", shown));
  // Zero-initialised, so the end of file moves to 0.
  FILE_END_OF_FILE_INFO end{};
  if (!::SetFileInformationByHandle(file.get(), FileEndOfFileInfo, &end, sizeof end)) {
    return fail(os_error_text(last_os_error()));
  }
  if (int code = win::write_all(file.get(), bytes.data(), bytes.size()); code != 0) {
    return fail(win::write_error_text(code));
  }
  if (!win::file_calls().flush(file.get())) return fail(os_error_text(last_os_error()));
  // The close reports its own error code, which counts as a failure of the rewrite.
  if (int code = file.close(); code != 0) return fail(os_error_text(code));
  return ReplaceOutcome::RewrittenInPlace;
}

// The current user, who alone may enter a private folder.
std::optional<std::wstring> user_sid() {
  // The token is closed by the Handle below on every return.
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  win::Handle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::byte> buffer(size);
  // The first call only asks for the size; a size of 0 means that query failed.
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return std::nullopt;
  LPWSTR text = nullptr;
  // The string form goes into the descriptor text of create_private_folder; the system allocates
  // it, and LocalFree releases it.
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return std::nullopt;
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

// The file a link names, as the system resolves it (a \\?\ name).
std::optional<std::wstring> final_name(const std::wstring& name) {
  // Access 0 with backup semantics opens folders too, and the open follows links to what they
  // name.
  win::Handle file(::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return std::nullopt;
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // On success the length leaves out the NUL; when the buffer is too small, the size it needs
    // includes it, so the loop grows the buffer and asks again.
    const DWORD length = ::GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length);
  }
}

// A verbatim name's folder: all before its last separator.
std::wstring folder_of(const std::wstring& name) {
  // A name with no separator gives an empty folder.
  const std::size_t last = name.find_last_of(L'\\');
  return last == std::wstring::npos ? std::wstring() : name.substr(0, last);
}

// How much of a verbatim name is its volume or share: \\?\C:\ or
// \\?\UNC\server\share.
std::size_t root_length(const std::wstring& name) {
  // \\?\UNC\srv\share\a gives the position of the backslash before "a"; \\?\C:\x gives 7, the
  // length of \\?\C:\, where position 5 holds the colon.
  constexpr std::wstring_view unc = L"\\\\?\\UNC\\";
  if (name.starts_with(unc)) {
    const std::size_t server_end = name.find(L'\\', unc.size());
    // With no separator after the server, or after the share, the whole name is taken as the root,
    // so create_folders climbs no higher.
    if (server_end == std::wstring::npos) return name.size();
    const std::size_t share_end = name.find(L'\\', server_end + 1);
    return share_end == std::wstring::npos ? name.size() : share_end;
  }
  // Any other form counts as root in full.
  return name.size() >= 7 && name[5] == L':' ? 7 : name.size();
}

std::wstring file_name_of(const std::wstring& name) {
  const std::size_t last = name.find_last_of(L'\\');
  return last == std::wstring::npos ? name : name.substr(last + 1);
}

}  // namespace

Result<CreateOutcome> create_new_file(const fs::path& path, std::span<const std::uint8_t> bytes, NewFileKind kind) {
  auto name = win::native_name(path);
  if (!name) return std::unexpected(name.error());
  // A temporary file also gets read access, so its writer can read it back.
  const bool temporary = kind == NewFileKind::Temporary;
  const DWORD attributes = temporary ? FILE_ATTRIBUTE_TEMPORARY : FILE_ATTRIBUTE_NORMAL;
  const DWORD access = temporary ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
  // CREATE_NEW also refuses a link at the path, dangling or not. No sharing:
  // nothing else opens the file before it is whole.
  win::Handle file(win::file_calls().create_new(name->c_str(), access, 0, nullptr, CREATE_NEW, attributes, nullptr));
  if (!file.valid()) {
    const DWORD code = ::GetLastError();
    // A taken name is an outcome for the caller, not an error.
    if (exists_code(code)) return CreateOutcome::AlreadyExists;
    return fail(os_error_text(static_cast<int>(code)));
  }
  if (int code = win::write_all(file.get(), bytes.data(), bytes.size()); code != 0) {
    // Closed first: with no sharing, the open handle would keep the delete from succeeding.
    file.close();
    ::DeleteFileW(name->c_str());
    return fail(win::write_error_text(code));
  }
  if (int code = file.close(); code != 0) {
    ::DeleteFileW(name->c_str());
    return fail(os_error_text(code));
  }
  return CreateOutcome::Created;
}

Result<ReplaceOutcome> replace_file(const fs::path& path, std::span<const std::byte> bytes) {
  auto given = win::native_name(path);
  if (!given) return std::unexpected(given.error());

  // The name's own attributes: those of a link itself, not of what it names.
  std::wstring native = *given;
  DWORD attributes = ::GetFileAttributesW(native.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  // A link to a folder, or one that cannot be resolved, keeps native and attributes as the link's
  // own, so regular stays false and the move below replaces the link itself.
  if (exists && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link to a regular file stays, and the file it names gets the bytes.
    if (auto named = final_name(native)) {
      const DWORD named_attributes = ::GetFileAttributesW(named->c_str());
      if (named_attributes != INVALID_FILE_ATTRIBUTES && (named_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        native = *named;
        attributes = named_attributes;
      }
    }
  }
  // The shown name is the link's target when the link was followed.
  const std::string shown = wide::to_utf8(win::ordinary_path(native));
  if (exists && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail(fmt::format("{} is a folder", shown));
  }
  // Only a plain existing file keeps its attributes through ReplaceFileW, and only such a file may
  // fall back to a rewrite in place.
  const bool regular = exists && attributes != INVALID_FILE_ATTRIBUTES &&
                       (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  if (regular) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return fail(fmt::format("{} is read-only", shown));
    // A write open that shares everything fails only on access rules or on a holder that does not
    // share writing, so such a file is refused before any temporary file exists; the probe closes
    // at the end of this block.
    win::Handle probe(::CreateFileW(native.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!probe.valid()) return fail(fmt::format("{} cannot be written: {}", shown, os_error_text(last_os_error())));
  }

  const std::wstring folder = folder_of(native);
  const std::string file_name = wide::to_utf8(file_name_of(native));
  std::wstring temp;
  HANDLE raw = INVALID_HANDLE_VALUE;
  DWORD create_error = 0;
  // Up to eight random names; only a taken name tries again, and any other error stops at once.
  for (int attempt = 0; attempt < 8 && raw == INVALID_HANDLE_VALUE; ++attempt) {
    // The temporary file sits in the target's folder, so the rename stays on one volume;
    // "notes.txt" gets a name such as "notes.txt.0123456789abcdef.tmp".
    temp = folder + L"\\" + wide::from_utf8(fmt::format("{}.{}.tmp", file_name, random_suffix()));
    raw = win::file_calls().create_new(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                       nullptr);
    create_error = raw == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    if (raw == INVALID_HANDLE_VALUE && !exists_code(create_error)) break;
  }
  if (raw == INVALID_HANDLE_VALUE) {
    // The folder refuses new files, yet the old file may still be written itself.
    if (regular && folder_refuses(create_error)) return rewrite_in_place(native.c_str(), shown, bytes);
    return fail(
        fmt::format("cannot create a file beside {}: {}", shown, os_error_text(static_cast<int>(create_error))));
  }

  win::Handle file(raw);
  // Closed before the delete, since the temporary file was opened with no sharing.
  auto abandon = [&temp, &file](std::string text) {
    if (file.valid()) file.close();
    ::DeleteFileW(temp.c_str());
    return fail(std::move(text));
  };
  if (int code = win::write_all(file.get(), bytes.data(), bytes.size()); code != 0) {
    return abandon(win::write_error_text(code));
  }
  // Else a power loss after the rename can leave the name on an empty file.
  if (!win::file_calls().flush(file.get())) return abandon(os_error_text(last_os_error()));
  if (int code = file.close(); code != 0) return abandon(os_error_text(code));

  // No file to keep attributes from: the name is missing, or it is a link replaced as it stands.
  if (!regular) {
    // Write-through: the rename is on the disk when the call returns, which is
    // what syncing the folder gives on Linux.
    if (!win::file_calls().move(temp.c_str(), native.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      const DWORD code = ::GetLastError();
      ::DeleteFileW(temp.c_str());
      return fail(fmt::format("cannot replace {}: {}", shown, os_error_text(static_cast<int>(code))));
    }
    return ReplaceOutcome::Replaced;
  }

  // ReplaceFileW gives the new file the old one's attributes, access list,
  // creation time and streams, which a rename over it would lose.
  if (!win::file_calls().replace(native.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                                 nullptr)) {
    const DWORD code = ::GetLastError();
    // The temporary file is not deleted on this path: it holds the only copy of the bytes.
    if (code == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
      // The old file is gone already and the new one still has its own name.
      if (!win::file_calls().move(temp.c_str(), native.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return fail(fmt::format("cannot replace {}: {}", shown, os_error_text(last_os_error())));
      }
      return ReplaceOutcome::Replaced;
    }
    ::DeleteFileW(temp.c_str());
    // ERROR_UNABLE_TO_REMOVE_REPLACED means the old file could not be moved aside; it still has
    // its name and content, so it is written in place.
    if (rename_refused(code) || code == ERROR_UNABLE_TO_REMOVE_REPLACED)
      return rewrite_in_place(native.c_str(), shown, bytes);
    return fail(fmt::format("cannot replace {}: {}", shown, os_error_text(static_cast<int>(code))));
  }
  // ReplaceFileW has no write-through; flushing the file that now holds the
  // name commits the volume's log with the rename in it.
  win::Handle done(::CreateFileW(native.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // A failed flush is reported even though the new content already holds the name.
  if (!done.valid() || !win::file_calls().flush(done.get())) return fail(os_error_text(last_os_error()));
  return ReplaceOutcome::Replaced;
}

std::optional<FileIdentity> empty_file_at(const fs::path& path) {
  auto name = win::native_name(path);
  if (!name) return std::nullopt;
  // Attributes only, the link itself rather than what it names.
  win::Handle file(::CreateFileW(name->c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // Devices are ruled out; identity_of also refuses links, folders and files with content.
  if (!file.valid() || ::GetFileType(file.get()) != FILE_TYPE_DISK) return std::nullopt;
  return identity_of(file.get());
}

bool path_is_taken(const fs::path& path) {
  auto name = win::native_name(path);
  if (!name) return false;
  // Attributes of a link are its own, so a dangling link counts too.
  if (win::file_calls().file_attributes(name->c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  // A name that may not be looked at, or that another program holds, can still be taken; the
  // folder listing decides.
  const DWORD code = ::GetLastError();
  return (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) && listed_in_its_folder(*name);
}

Result<FolderOutcome> create_folder(const fs::path& path) {
  auto name = win::native_name(path);
  if (!name) return std::unexpected(name.error());
  // One level only; the parent must exist already.
  if (::CreateDirectoryW(name->c_str(), nullptr)) return FolderOutcome::Created;
  const DWORD code = ::GetLastError();
  // Whatever holds the name gives AlreadyExists.
  if (exists_code(code)) return FolderOutcome::AlreadyExists;
  return fail(os_error_text(static_cast<int>(code)));
}

Result<void> create_folders(const fs::path& path) {
  auto name = win::native_name(path);
  if (!name) return std::unexpected(name.error());
  // Up to the first folder that exists, then down again creating each.
  std::vector<std::wstring> missing;
  std::wstring at = *name;
  // Climbs until a folder exists or the volume or share root is reached: for C:\a\b\c where only
  // C:\a exists, missing becomes C:\a\b\c, then C:\a\b.
  while (at.size() > root_length(at)) {
    const DWORD attributes = ::GetFileAttributesW(at.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      // A file on the way is reported as a name already taken.
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail(os_error_text(ERROR_ALREADY_EXISTS));
      break;
    }
    const DWORD code = ::GetLastError();
    // Any other refusal, such as access denied, ends the climb with that error.
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
      return fail(os_error_text(static_cast<int>(code)));
    missing.push_back(at);
    at = folder_of(at);
  }
  // From the top down, so each folder's parent exists before it is created.
  for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
    if (::CreateDirectoryW(folder->c_str(), nullptr)) continue;
    const DWORD code = ::GetLastError();
    // Another writer may have made it meanwhile.
    const DWORD now = ::GetFileAttributesW(folder->c_str());
    if (exists_code(code) && now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    return fail(os_error_text(static_cast<int>(code)));
  }
  return {};
}

Result<fs::path> create_private_folder(const fs::path& parent, std::string_view prefix) {
  auto sid = user_sid();
  if (!sid) return fail(os_error_text(last_os_error()));
  // Protected: nothing is inherited from the parent, and only the user gets in.
  const std::wstring descriptor = L"D:P(A;OICI;FA;;;" + *sid + L")";
  PSECURITY_DESCRIPTOR security = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor.c_str(), SDDL_REVISION_1, &security,
                                                              nullptr)) {
    return fail(os_error_text(last_os_error()));
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), security, FALSE};
  constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  // What remains when all 100 names are taken.
  Result<fs::path> outcome = fail("no free folder name");
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    // Six characters from 36, after the prefix.
    for (int i = 0; i < 6; ++i) name += alphabet[random_u64() % alphabet.size()];
    const fs::path folder = parent / path_from_utf8(name);
    auto native = win::native_name(folder);
    if (!native) {
      outcome = std::unexpected(native.error());
      break;
    }
    if (win::file_calls().create_private_folder(native->c_str(), &attributes)) {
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
  auto source = win::native_name(from);
  if (!source) return std::unexpected(source.error());
  auto target = win::native_name(to);
  if (!target) return std::unexpected(target.error());
  // Something holds the target name.
  if (::GetFileAttributesW(target->c_str()) != INVALID_FILE_ATTRIBUTES) {
    // Only the very empty file that was reserved, with the same volume, index and change time, may
    // be overwritten; anything else at the name counts as taken.
    if (empty_file_at(to) != reserved) return PlaceOutcome::Taken;
    if (!win::file_calls().move(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING))
      return fail(os_error_text(last_os_error()));
    return PlaceOutcome::Placed;
  }
  // The error of the attribute query: only a missing name or folder may go on to the move.
  const DWORD missing = ::GetLastError();
  if (missing != ERROR_FILE_NOT_FOUND && missing != ERROR_PATH_NOT_FOUND)
    return fail(os_error_text(static_cast<int>(missing)));
  // Without MOVEFILE_REPLACE_EXISTING the move takes the name only while it is free.
  if (win::file_calls().move(source->c_str(), target->c_str(), 0)) return PlaceOutcome::Placed;
  const DWORD code = ::GetLastError();
  // The name was taken between the query and the move.
  if (exists_code(code)) return PlaceOutcome::Taken;
  return fail(os_error_text(static_cast<int>(code)));
}

void remove_reservation(const fs::path& path, FileIdentity reserved) {
  auto name = win::native_name(path);
  // The file is deleted only while it is still the reserved empty file, so a file that has since
  // replaced it stays.
  if (name && empty_file_at(path) == reserved) ::DeleteFileW(name->c_str());
}

}  // namespace velmor::platform
