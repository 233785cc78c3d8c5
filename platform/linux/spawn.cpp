#include "platform/spawn.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

#include "platform/os_error.hpp"

extern char** environ;

namespace velmor::platform {

std::vector<std::string> split_windows_arguments(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if ((c == ' ' || c == '\t') && !quoted) {
      if (in_argument) {
        out.push_back(std::move(current));
        current.clear();
        in_argument = false;
      }
      ++i;
      continue;
    }
    in_argument = true;
    if (c == '\\') {
      std::size_t backslashes = 0;
      while (i < n && text[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < n && text[i] == '"') {
        current.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          current += '"';
          ++i;
        }
        // An even count leaves the quote to the next round, where it toggles.
      } else {
        current.append(backslashes, '\\');
      }
      continue;
    }
    if (c == '"') {
      ++i;
      if (!quoted) {
        quoted = true;
      } else if (i < n && text[i] == '"') {
        current += '"';
        quoted = false;
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    current += c;
    ++i;
  }
  if (in_argument) out.push_back(std::move(current));
  return out;
}

Result<void> start_program(std::string_view program, std::string_view parameters) {
  std::string path(program);
  // A Windows-style path maps its backslashes to folders; a file that exists
  // under the name as given (a backslash is an ordinary byte here) is that file.
  struct stat info {};
  if (path.find('\0') != std::string::npos) return fail("program path contained an unexpected NUL byte");
  if (::stat(path.c_str(), &info) != 0) {
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
  }
  std::vector<std::string> args = split_windows_arguments(parameters);
  std::vector<char*> argv;
  argv.push_back(path.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = path.find('/') == std::string::npos
                     ? posix_spawnp(&pid, path.c_str(), nullptr, &attr, argv.data(), environ)
                     : posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(os_error_text(rc));
  return {};
}

}  // namespace velmor::platform
