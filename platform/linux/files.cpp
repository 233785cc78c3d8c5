#include "platform/files.hpp"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/fd_write.hpp"
#include "platform/os_error.hpp"

namespace velmor::platform {

namespace {

bool holds_nul(const std::filesystem::path& path) { return linux_fd::has_nul(path.native()); }

std::optional<FileIdentity> empty_file(const struct stat& status) {
  if (!S_ISREG(status.st_mode) || status.st_size != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                      static_cast<std::int64_t>(status.st_ctim.tv_sec), static_cast<std::int64_t>(status.st_ctim.tv_nsec)};
}

}  // namespace

Result<CreateOutcome> create_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const std::string& native = path.native();
  if (linux_fd::has_nul(native)) return fail("file name contained an unexpected NUL byte");

  // O_EXCL also refuses a symbolic link at the path, dangling or not.
  const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return CreateOutcome::AlreadyExists;
    return fail(os_error_text(errno));
  }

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
    const int code = errno;
    ::unlink(native.c_str());
    return fail(os_error_text(code));
  }
  return CreateOutcome::Created;
}

}  // namespace velmor::platform

namespace velmor::platform {

std::optional<FileIdentity> empty_file_at(const std::filesystem::path& path) {
  struct stat status{};
  if (holds_nul(path) || ::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return empty_file(status);
}

Result<std::filesystem::path> create_private_folder(const std::filesystem::path& parent, std::string_view prefix) {
  std::string name = (parent / prefix).native() + "XXXXXX";
  if (name.find('\0') != std::string::npos) return fail("file name contained an unexpected NUL byte");
  if (::mkdtemp(name.data()) == nullptr) return fail(os_error_text(errno));
  return std::filesystem::path(name);
}

Result<PlaceOutcome> move_into_reservation(const std::filesystem::path& from, const std::filesystem::path& to,
                                           FileIdentity reserved) {
  if (holds_nul(from) || holds_nul(to)) return fail("file name contained an unexpected NUL byte");
  struct stat status{};
  if (::lstat(to.c_str(), &status) == 0) {
    if (empty_file(status) != reserved) return PlaceOutcome::Taken;
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_error_text(errno));
    return PlaceOutcome::Placed;
  }
  if (errno != ENOENT) return fail(os_error_text(errno));
  // The reservation is gone: the name is taken only while it is still free.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return PlaceOutcome::Placed;
  if (errno == EEXIST) return PlaceOutcome::Taken;
  if (errno != EINVAL && errno != ENOSYS) return fail(os_error_text(errno));
  // A file system without that flag: a hard link is as exclusive.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return PlaceOutcome::Taken;
    return fail(os_error_text(errno));
  }
  ::unlink(from.c_str());
  return PlaceOutcome::Placed;
}

void remove_reservation(const std::filesystem::path& path, FileIdentity reserved) {
  if (empty_file_at(path) == reserved) ::unlink(path.c_str());
}

}  // namespace velmor::platform
