#include "platform/download_staging.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/linux/fd_write.hpp"
#include "platform/os_error.hpp"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;
using linux_fd::Fd;

// The note of a staging folder. A run is told by the boot, the pid namespace
// (pids of another are not ours to test), the pid and the process's start
// time since boot (a later process may get the same pid).
constexpr const char* note_name = "owner";
constexpr const char* note_draft_name = "owner.new";
constexpr std::string_view note_header = "velmor download staging 1\n";
constexpr std::size_t note_limit = 8192;

struct Run {
  std::string boot;
  std::uint64_t pid_namespace = 0;
  std::uint64_t pid = 0;
  std::uint64_t start = 0;
};

struct Note {
  Run run;
  FileIdentity reserved;
  std::string reservation;  // a file name in the staging folder's own folder
};

std::optional<std::string> read_small(int dir, const char* name) {
  Fd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > note_limit) return std::nullopt;
  }
}

template <class Number>
bool parse_number(std::string_view text, Number& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The start time (clock ticks since boot) of a process, and whether it has
// ended but is not yet reaped; absent when /proc has no such process.
struct Stat {
  std::uint64_t start = 0;
  bool ended = false;
};

enum class Lookup { Found, Missing, Unreadable };

Lookup process_stat(std::uint64_t pid, Stat& out) {
  const std::string path = pid == 0 ? "/proc/self/stat" : fmt::format("/proc/{}/stat", pid);
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT || errno == ESRCH ? Lookup::Missing : Lookup::Unreadable;
  char buffer[1024];
  ssize_t got;
  do {
    got = ::read(fd.get(), buffer, sizeof buffer - 1);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return errno == ESRCH ? Lookup::Missing : Lookup::Unreadable;
  const std::string_view text(buffer, static_cast<std::size_t>(got));
  // The command name in parentheses may hold anything, ")" included.
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return Lookup::Unreadable;
  std::vector<std::string_view> fields;
  for (std::size_t at = close + 1; at < text.size();) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n')) ++at;
    std::size_t end = at;
    while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
    if (end > at) fields.push_back(text.substr(at, end - at));
    at = end;
  }
  // Fields from the state (3) on; the start time is field 22.
  if (fields.size() < 20 || !parse_number(fields[19], out.start)) return Lookup::Unreadable;
  out.ended = fields[0] == "Z" || fields[0] == "X";
  return Lookup::Found;
}

// Read afresh each time: a forked child is a run of its own.
std::optional<Run> this_run() {
  Run found;
  auto boot = read_small(AT_FDCWD, "/proc/sys/kernel/random/boot_id");
  if (!boot || boot->empty()) return std::nullopt;
  if (boot->back() == '\n') boot->pop_back();
  if (boot->empty() || boot->find_first_of(" \n") != std::string::npos) return std::nullopt;
  found.boot = std::move(*boot);
  struct stat space {};
  if (::stat("/proc/self/ns/pid", &space) != 0) return std::nullopt;
  found.pid_namespace = static_cast<std::uint64_t>(space.st_ino);
  found.pid = static_cast<std::uint64_t>(::getpid());
  Stat self;
  if (process_stat(0, self) != Lookup::Found) return std::nullopt;
  found.start = self.start;
  return found;
}

enum class RunState { Alive, Ended, Unknown };

RunState state_of(const Run& noted, const Run& current) {
  if (noted.boot != current.boot) return RunState::Ended;
  if (noted.pid_namespace != current.pid_namespace) return RunState::Unknown;
  if (noted.pid == current.pid) return noted.start == current.start ? RunState::Alive : RunState::Ended;
  Stat found;
  switch (process_stat(noted.pid, found)) {
    case Lookup::Missing: return RunState::Ended;
    case Lookup::Unreadable: return RunState::Unknown;
    case Lookup::Found: break;
  }
  return found.start != noted.start || found.ended ? RunState::Ended : RunState::Alive;
}

std::string note_text(const Run& run, FileIdentity reserved, std::string_view reservation) {
  return fmt::format("{}boot {}\npid-namespace {}\npid {}\nstart {}\nreserved {} {} {} {}\nname {}", note_header,
                     run.boot, run.pid_namespace, run.pid, run.start, reserved.device, reserved.inode,
                     reserved.changed_seconds, reserved.changed_nanoseconds, reservation);
}

// One "key value" line; the value is the rest of the line.
bool take_line(std::string_view& text, std::string_view key, std::string_view& value) {
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return false;
  const std::string_view line = text.substr(0, end);
  if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ' ') return false;
  value = line.substr(key.size() + 1);
  text.remove_prefix(end + 1);
  return true;
}

bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::optional<Note> parse_note(std::string_view text) {
  if (!text.starts_with(note_header)) return std::nullopt;
  text.remove_prefix(note_header.size());
  Note note;
  std::string_view value;
  if (!take_line(text, "boot", value) || value.empty()) return std::nullopt;
  note.run.boot = std::string(value);
  if (!take_line(text, "pid-namespace", value) || !parse_number(value, note.run.pid_namespace)) return std::nullopt;
  if (!take_line(text, "pid", value) || !parse_number(value, note.run.pid) || note.run.pid == 0) return std::nullopt;
  if (!take_line(text, "start", value) || !parse_number(value, note.run.start)) return std::nullopt;
  if (!take_line(text, "reserved", value)) return std::nullopt;
  std::string_view parts[4];
  for (std::string_view& part : parts) {
    const std::size_t space = value.find(' ');
    part = value.substr(0, space);
    value = space == std::string_view::npos ? std::string_view() : value.substr(space + 1);
  }
  if (!value.empty() || !parse_number(parts[0], note.reserved.device) || !parse_number(parts[1], note.reserved.inode) ||
      !parse_number(parts[2], note.reserved.changed_seconds) ||
      !parse_number(parts[3], note.reserved.changed_nanoseconds)) {
    return std::nullopt;
  }
  // The name is the rest of the note, whatever bytes it holds.
  constexpr std::string_view name_key = "name ";
  if (!text.starts_with(name_key)) return std::nullopt;
  note.reservation = std::string(text.substr(name_key.size()));
  if (!plain_name(note.reservation)) return std::nullopt;
  return note;
}

std::optional<FileIdentity> empty_file(const struct stat& status) {
  if (!S_ISREG(status.st_mode) || status.st_size != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                      static_cast<std::int64_t>(status.st_ctim.tv_sec),
                      static_cast<std::int64_t>(status.st_ctim.tv_nsec)};
}

// Written whole beside the old note and then renamed over it, so that a
// note is never seen half written.
Result<void> write_note(const fs::path& staging, const fs::path& reservation, FileIdentity reserved) {
  const auto run = this_run();
  // Without a way to tell the run later, no note: the folder is then never
  // taken for an abandoned one.
  if (!run) return {};
  const std::string name = reservation.filename().native();
  if (!plain_name(name)) return fail("a reservation needs a file name");
  const std::string text = note_text(*run, reserved, name);
  const std::string draft = (staging / note_draft_name).native();
  if (linux_fd::has_nul(draft)) return fail("file name contained an unexpected NUL byte");
  Fd fd(::open(draft.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(os_error_text(errno));
  if (const int code = linux_fd::write_all(fd.get(), text.data(), text.size()); code != 0) {
    ::unlink(draft.c_str());
    return fail(linux_fd::write_error_text(code));
  }
  if (const int code = fd.close(); code != 0) {
    ::unlink(draft.c_str());
    return fail(os_error_text(code));
  }
  if (::rename(draft.c_str(), (staging / note_name).c_str()) != 0) {
    const int code = errno;
    ::unlink(draft.c_str());
    return fail(os_error_text(code));
  }
  return {};
}

std::vector<std::string> names_in(int dir) {
  std::vector<std::string> names;
  const int copy = ::dup(dir);
  if (copy < 0) return names;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    ::close(copy);
    return names;
  }
  ::rewinddir(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

// The names the program and the webview write in a staging folder.
bool written_here(std::string_view name) {
  return name == note_name || name == note_draft_name || name == staged_file_name || name == staged_partial_name;
}

// Whether the folder holds only what the program and the webview write
// there, each a file (a link is not followed).
bool only_written_here(int staging) {
  for (const std::string& entry : names_in(staging)) {
    struct stat status {};
    if (!written_here(entry) || ::fstatat(staging, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode)) {
      return false;
    }
  }
  return true;
}

// The files the program and the webview write, the note last: a run that
// stops part-way leaves the note for the next one. Then the folder itself,
// when nothing else is in it.
void empty_and_remove(int parent, const char* name, int staging) {
  for (const char* entry : {staged_partial_name, staged_file_name, note_draft_name}) {
    struct stat status {};
    if (::fstatat(staging, entry, &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(status.st_mode)) {
      ::unlinkat(staging, entry, 0);
    }
  }
  ::unlinkat(staging, note_name, 0);
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

bool abandoned_staging_name(std::string_view name) {
  return name.size() == staging_prefix.size() + 6 && name.starts_with(staging_prefix);
}

// One staging folder: true when its reservation went.
bool remove_if_abandoned(int folder, const std::string& name, const Run& current) {
  struct stat listed {};
  if (::fstatat(folder, name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(listed.st_mode) ||
      listed.st_uid != ::geteuid() || (listed.st_mode & 077) != 0) {
    return false;
  }
  Fd staging(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened {};
  if (staging.get() < 0 || ::fstat(staging.get(), &opened) != 0 || opened.st_dev != listed.st_dev ||
      opened.st_ino != listed.st_ino) {
    return false;
  }
  const auto text = read_small(staging.get(), note_name);
  if (!text) return false;
  const auto note = parse_note(*text);
  if (!note || state_of(note->run, current) != RunState::Ended) return false;
  // A folder that holds what the program never writes is not the program's
  // to empty, whatever its note says.
  const bool ours = only_written_here(staging.get());
  bool removed = false;
  struct stat reserved {};
  if (::fstatat(folder, note->reservation.c_str(), &reserved, AT_SYMLINK_NOFOLLOW) == 0 &&
      empty_file(reserved) == note->reserved) {
    removed = ::unlinkat(folder, note->reservation.c_str(), 0) == 0;
  }
  if (ours) empty_and_remove(folder, name.c_str(), staging.get());
  return removed;
}

}  // namespace

Result<fs::path> create_staging_folder(const fs::path& reservation, FileIdentity reserved) {
  std::string name = (reservation.parent_path() / staging_prefix).native() + "XXXXXX";
  if (linux_fd::has_nul(name)) return fail("file name contained an unexpected NUL byte");
  if (::mkdtemp(name.data()) == nullptr) return fail(os_error_text(errno));
  fs::path staging(name);
  if (auto noted = write_note(staging, reservation, reserved); !noted) {
    ::rmdir(name.c_str());
    return std::unexpected(noted.error());
  }
  return staging;
}

Result<void> note_reservation(const fs::path& staging, const fs::path& reservation, FileIdentity reserved) {
  return write_note(staging, reservation, reserved);
}

void remove_staging_folder(const fs::path& staging) {
  if (linux_fd::has_nul(staging.native())) return;
  Fd folder(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return;
  empty_and_remove(AT_FDCWD, staging.c_str(), folder.get());
}

std::size_t remove_abandoned_staging(const fs::path& folder) {
  const auto current = this_run();
  if (!current || linux_fd::has_nul(folder.native())) return 0;
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return 0;
  std::size_t removed = 0;
  for (const std::string& name : names_in(dir.get())) {
    if (abandoned_staging_name(name) && remove_if_abandoned(dir.get(), name, *current)) ++removed;
  }
  return removed;
}

}  // namespace velmor::platform
