#include "platform/file_content.hpp"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/linux/fd_write.hpp"
#include "platform/os_error.hpp"

namespace velmor::platform {

using linux_fd::Fd;
using linux_fd::has_nul;


Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  const std::string& native = path.native();
  if (has_nul(native)) return fail("file name contained an unexpected NUL byte");
  // Tested before the open too: opening a device can have effects of its own.
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("{} is not a regular file", native));

  const int raw = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (raw < 0) return fail(os_error_text(errno));
  Fd fd(raw);
  // Something else may have taken the name since the test.
  if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("{} is not a regular file", native));
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    return fail(fmt::format("{} is larger than {} bytes", native, max_bytes));
  }

  // One byte beyond the limit tells a file that grew while it was read.
  std::string text(max_bytes + 1, '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    const ssize_t got = ::read(fd.get(), text.data() + have, text.size() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (have > max_bytes) return fail(fmt::format("{} is larger than {} bytes", native, max_bytes));
  text.resize(have);
  return text;
}

}  // namespace velmor::platform
