#include "platform/file_content.hpp"

#include <cerrno>
#include <cstdint>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/linux/fd_write.hpp"
#include "platform/os_error.hpp"
#include "platform/random.hpp"

namespace velmor::platform {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // A failing close can mean the data never reached the disk (NFS, quota).
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

using linux_fd::has_nul;
using linux_fd::write_all;
using linux_fd::write_error_text;

// The folder refuses the new file, not the data: then a rewrite in place may
// still succeed, and its open fails before anything is truncated if it cannot.
bool folder_refuses(int code) { return code == EACCES || code == EPERM || code == EROFS; }
bool rename_refused(int code) { return folder_refuses(code) || code == EBUSY || code == EXDEV; }

std::string random_suffix() { return fmt::format("{:016x}", random_u64()); }

// Opens an existing regular file for writing without waiting and without
// changing it; anything else at the path is refused.
Result<int> open_for_rewrite(const std::string& native) {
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
  Fd fd(*opened);
  if (::ftruncate(fd.get(), 0) != 0) return fail(os_error_text(errno));
  if (int code = write_all(fd.get(), bytes.data(), bytes.size()); code != 0) return fail(write_error_text(code));
  if (int code = fd.close(); code != 0) return fail(os_error_text(code));
  return ReplaceOutcome::RewrittenInPlace;
}

}  // namespace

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

Result<ReplaceOutcome> replace_file(const std::filesystem::path& path, std::span<const std::byte> bytes) {
  if (has_nul(path.native())) return fail("file name contained an unexpected NUL byte");

  std::filesystem::path target = path;
  struct stat st {};
  bool exists = ::lstat(path.c_str(), &st) == 0;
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
    auto probe = open_for_rewrite(native);
    if (!probe) return fail(fmt::format("{} cannot be written: {}", native, probe.error().text));
    ::close(*probe);
    keep_mode = st.st_mode & 07777;
  }

  const std::filesystem::path folder = target.parent_path();
  std::string temp;
  int raw = -1;
  int create_error = 0;
  for (int attempt = 0; attempt < 8 && raw < 0; ++attempt) {
    temp = (folder / fmt::format("{}.{}.tmp", target.filename().string(), random_suffix())).native();
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    create_error = raw < 0 ? errno : 0;
    if (raw < 0 && create_error != EEXIST) break;
  }
  if (raw < 0) {
    if (regular && folder_refuses(create_error)) return rewrite_in_place(native, bytes);
    return fail(fmt::format("cannot create a file beside {}: {}", native, os_error_text(create_error)));
  }

  Fd fd(raw);
  auto abandon = [&temp](std::string text) {
    ::unlink(temp.c_str());
    return fail(std::move(text));
  };
  if (int code = write_all(fd.get(), bytes.data(), bytes.size()); code != 0) return abandon(write_error_text(code));
  if (keep_mode && ::fchmod(fd.get(), *keep_mode) != 0) return abandon(os_error_text(errno));
  if (int code = fd.close(); code != 0) return abandon(os_error_text(code));
  if (::rename(temp.c_str(), native.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    if (regular && rename_refused(code)) return rewrite_in_place(native, bytes);
    return fail(fmt::format("cannot replace {}: {}", native, os_error_text(code)));
  }
  return ReplaceOutcome::Replaced;
}

}  // namespace velmor::platform
