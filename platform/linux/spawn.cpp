#include "platform/spawn.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

#include "platform/os_error.hpp"

extern char** environ;

namespace velmor::platform {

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
