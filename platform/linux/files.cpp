#include "platform/files.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/os_error.hpp"

namespace velmor::platform {

Result<CreateOutcome> create_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const std::string& native = path.native();
  // The C call would stop at the NUL and create a different file.
  if (native.find('\0') != std::string::npos) return fail("file name contained an unexpected NUL byte");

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

  const std::uint8_t* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const std::size_t chunk = left < (std::size_t{1} << 30) ? left : (std::size_t{1} << 30);
    const ssize_t written = ::write(fd, next, chunk);
    if (written < 0) {
      if (errno == EINTR) continue;
      return give_up(os_error_text(errno));
    }
    if (written == 0) return give_up("failed to write whole buffer");
    next += written;
    left -= static_cast<std::size_t>(written);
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
