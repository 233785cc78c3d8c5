/*
 * Creates, replaces and reserves files on Linux. create_new_file writes a file only where the name
 * is free. replace_file writes the bytes to a randomly named file beside the target, syncs it,
 * renames it over the target and syncs the folder; when the folder refuses the new file or the
 * rename, it truncates and rewrites the target instead. A reservation is an empty regular file
 * known by its FileIdentity (device, inode, status-change time). move_into_reservation and
 * remove_reservation act on that name only while the identity still matches.
 */
#include "platform/files.hpp"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/linux/fd_write.hpp"
#include "platform/os_error.hpp"
#include "platform/random.hpp"

namespace velmor::platform {

namespace {

bool holds_nul(const std::filesystem::path& path) { return linux_fd::has_nul(path.native()); }

// The status-change time is part of the identity, so a reservation that was written to, chmodded
// or recreated on the same inode no longer matches.
std::optional<FileIdentity> empty_file(const struct stat& status) {
  if (!S_ISREG(status.st_mode) || status.st_size != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                      static_cast<std::int64_t>(status.st_ctim.tv_sec),
                      static_cast<std::int64_t>(status.st_ctim.tv_nsec)};
}

// The folder refuses the new file, not the data: then a rewrite in place may
// still succeed, and its open fails before anything is truncated if it cannot.
bool folder_refuses(int code) { return code == EACCES || code == EPERM || code == EROFS; }
bool rename_refused(int code) { return folder_refuses(code) || code == EBUSY || code == EXDEV; }

// Sixteen hex digits, for example a value of 255 gives 00000000000000ff.
std::string random_suffix() { return fmt::format("{:016x}", random_u64()); }

// Opens an existing regular file for writing without waiting and without
// changing it; anything else at the path is refused.
Result<int> open_for_rewrite(const std::string& native) {
  // No O_TRUNC, so the file is untouched; O_NONBLOCK keeps a FIFO at the path from blocking the
  // open until a reader comes.
  const int fd = ::open(native.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(fmt::format("{} is not a regular file", native));
  }
  return fd;
}

Result<ReplaceOutcome> rewrite_in_place(const std::string& native, std::span<const std::byte> bytes) {
  auto opened = open_for_rewrite(native);
  if (!opened) return std::unexpected(opened.error());
  linux_fd::Fd fd(*opened);
  // Not atomic: a failure after the truncate leaves the file short or empty, so this is used only
  // when the rename route is refused.
  if (::ftruncate(fd.get(), 0) != 0) return fail(os_error_text(errno));
  if (int code = linux_fd::write_all(fd.get(), bytes.data(), bytes.size()); code != 0) {
    return fail(linux_fd::write_error_text(code));
  }
  if (::fsync(fd.get()) != 0) return fail(os_error_text(errno));
  if (int code = fd.close(); code != 0) return fail(os_error_text(code));
  return ReplaceOutcome::RewrittenInPlace;
}

// A rename lasts through a power loss only once its folder is synced.
int sync_folder(const std::filesystem::path& folder) {
  // An empty parent means a name relative to the working folder, which is then the one synced.
  const std::filesystem::path& named = folder.empty() ? std::filesystem::path(".") : folder;
  const int raw = ::open(named.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return errno;
  linux_fd::Fd fd(raw);
  if (::fsync(fd.get()) != 0) return errno;
  // The close result is returned, since a failing close can report a delayed error.
  return fd.close();
}

}  // namespace

Result<CreateOutcome> create_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                      NewFileKind) {
  const std::string& native = path.native();
  if (linux_fd::has_nul(native)) return fail("file name contained an unexpected NUL byte");

  // O_EXCL also refuses a symbolic link at the path, dangling or not.
  const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    // An existing name is an outcome, not an error, so the caller can choose another name.
    if (errno == EEXIST) return CreateOutcome::AlreadyExists;
    return fail(os_error_text(errno));
  }

  // Closes and removes the partial file, so a failed create leaves no name behind.
  auto give_up = [&](std::string text) {
    ::close(fd);
    ::unlink(native.c_str());
    return fail(std::move(text));
  };

  if (int code = linux_fd::write_all(fd, bytes.data(), bytes.size()); code != 0) {
    return give_up(linux_fd::write_error_text(code));
  }
  // A failing close can mean the data never reached the disk (NFS, quota).
  if (::close(fd) != 0) {
    // errno is saved before unlink can overwrite it.
    const int code = errno;
    ::unlink(native.c_str());
    return fail(os_error_text(code));
  }
  return CreateOutcome::Created;
}

Result<ReplaceOutcome> replace_file(const std::filesystem::path& path, std::span<const std::byte> bytes) {
  if (linux_fd::has_nul(path.native())) return fail("file name contained an unexpected NUL byte");

  std::filesystem::path target = path;
  struct stat st {};
  bool exists = ::lstat(path.c_str(), &st) == 0;
  // A link to a regular file is resolved so the link stays and its target is replaced. For
  // example, a.txt pointing to /x/b.txt makes target /x/b.txt and puts the temporary file in /x.
  // Any other link keeps its lstat status, so the link itself is replaced.
  if (exists && S_ISLNK(st.st_mode)) {
    struct stat named {};
    if (::stat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode)) {
      std::error_code ec;
      target = std::filesystem::canonical(path, ec);
      if (ec) return fail(fmt::format("cannot resolve {}: {}", path.string(), ec.message()));
      st = named;
    }
  }
  const std::string& native = target.native();
  const bool regular = exists && S_ISREG(st.st_mode);
  if (exists && S_ISDIR(st.st_mode)) return fail(fmt::format("{} is a folder", native));
  std::optional<mode_t> keep_mode;
  if (regular) {
    // A read-only file cannot be replaced on Windows; POSIX would let a
    // rename do it, so the same refusal is made here by hand.
    if ((st.st_mode & S_IWUSR) == 0) return fail(fmt::format("{} is read-only", native));
    // Checks write permission before any temporary file exists, closing again without changing the
    // file.
    auto probe = open_for_rewrite(native);
    if (!probe) return fail(fmt::format("{} cannot be written: {}", native, probe.error().text));
    ::close(*probe);
    // Keeps the file's permission bits, including setuid and sticky; a new file would otherwise
    // get 0666 less the umask.
    keep_mode = st.st_mode & 07777;
  }

  const std::filesystem::path folder = target.parent_path();
  std::string temp;
  int raw = -1;
  int create_error = 0;
  // Up to eight random names are tried; only EEXIST retries, and any other error stops at once.
  for (int attempt = 0; attempt < 8 && raw < 0; ++attempt) {
    temp = (folder / fmt::format("{}.{}.tmp", target.filename().string(), random_suffix())).native();
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    create_error = raw < 0 ? errno : 0;
    if (raw < 0 && create_error != EEXIST) break;
  }
  if (raw < 0) {
    // Only an existing regular file can be rewritten in place; a new one has nothing to fall back
    // on.
    if (regular && folder_refuses(create_error)) return rewrite_in_place(native, bytes);
    return fail(fmt::format("cannot create a file beside {}: {}", native, os_error_text(create_error)));
  }

  linux_fd::Fd fd(raw);
  auto abandon = [&temp](std::string text) {
    ::unlink(temp.c_str());
    return fail(std::move(text));
  };
  if (int code = linux_fd::write_all(fd.get(), bytes.data(), bytes.size()); code != 0) {
    return abandon(linux_fd::write_error_text(code));
  }
  // The mode is set before the rename, so the name never shows the new content with the default
  // mode.
  if (keep_mode && ::fchmod(fd.get(), *keep_mode) != 0) return abandon(os_error_text(errno));
  // Else a power loss after the rename can leave the name on an empty file.
  if (::fsync(fd.get()) != 0) return abandon(os_error_text(errno));
  if (int code = fd.close(); code != 0) return abandon(os_error_text(code));
  if (::rename(temp.c_str(), native.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    if (regular && rename_refused(code)) return rewrite_in_place(native, bytes);
    return fail(fmt::format("cannot replace {}: {}", native, os_error_text(code)));
  }
  // The content is already in place here, yet the call still reports an error.
  if (int code = sync_folder(folder); code != 0) {
    return fail(fmt::format("{} was replaced but its folder could not be synced: {}", native, os_error_text(code)));
  }
  return ReplaceOutcome::Replaced;
}


std::optional<FileIdentity> empty_file_at(const std::filesystem::path& path) {
  struct stat status {};
  // lstat, so a link to an empty file is not taken for the reservation.
  if (holds_nul(path) || ::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return empty_file(status);
}

Result<std::filesystem::path> create_private_folder(const std::filesystem::path& parent, std::string_view prefix) {
  // mkdtemp replaces the six X's and creates the folder with mode 0700.
  std::string name = (parent / prefix).native() + "XXXXXX";
  if (name.find('\0') != std::string::npos) return fail("file name contained an unexpected NUL byte");
  if (::mkdtemp(name.data()) == nullptr) return fail(os_error_text(errno));
  return std::filesystem::path(name);
}

Result<PlaceOutcome> move_into_reservation(const std::filesystem::path& from, const std::filesystem::path& to,
                                           FileIdentity reserved) {
  if (holds_nul(from) || holds_nul(to)) return fail("file name contained an unexpected NUL byte");
  struct stat status {};
  if (::lstat(to.c_str(), &status) == 0) {
    // Anything but the same empty file (data written to it, a link, a different file) counts as
    // Taken.
    if (empty_file(status) != reserved) return PlaceOutcome::Taken;
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_error_text(errno));
    return PlaceOutcome::Placed;
  }
  // Any lstat failure other than a missing name is an error.
  if (errno != ENOENT) return fail(os_error_text(errno));
  // The reservation is gone: the name is taken only while it is still free.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return PlaceOutcome::Placed;
  if (errno == EEXIST) return PlaceOutcome::Taken;
  // EINVAL or ENOSYS means the file system or kernel lacks RENAME_NOREPLACE; other errors stop
  // here.
  if (errno != EINVAL && errno != ENOSYS) return fail(os_error_text(errno));
  // A file system without that flag: a hard link is as exclusive.
  if (::link(from.c_str(), to.c_str()) != 0) {
    // link fails with EEXIST when the name exists; on success the source name is removed, leaving
    // only the new one.
    if (errno == EEXIST) return PlaceOutcome::Taken;
    return fail(os_error_text(errno));
  }
  ::unlink(from.c_str());
  return PlaceOutcome::Placed;
}

void remove_reservation(const std::filesystem::path& path, FileIdentity reserved) {
  // The file is removed only while it is still the same empty file, so content placed there since
  // stays.
  if (empty_file_at(path) == reserved) ::unlink(path.c_str());
}


// lstat, so a dangling link still counts as taken.
bool path_is_taken(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Result<FolderOutcome> create_folder(const std::filesystem::path& path) {
  // Mode 0777 is reduced by the umask; an existing folder, or any existing file at the name, gives
  // AlreadyExists.
  if (::mkdir(path.c_str(), 0777) == 0) return FolderOutcome::Created;
  if (errno == EEXIST) return FolderOutcome::AlreadyExists;
  return fail(os_error_text(errno));
}

Result<void> create_folders(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // The error code's value is read as an errno number for the message.
  if (ec) return fail(os_error_text(ec.value()));
  return {};
}

}  // namespace velmor::platform
