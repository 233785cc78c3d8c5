/*
 * Reads the running program's own path and argument list from /proc/self.
 */
#include "platform/process.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace velmor::platform {

Result<std::filesystem::path> executable_path() {
  std::error_code error;
  // The link names the executable file itself, even when the program was started by a relative
  // name.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("cannot determine the program's path: " + error.message());
  return path;
}

std::vector<std::string> process_arguments() {
  // NUL-separated, each argument NUL-terminated; an empty argument is an
  // empty run between two NULs.
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  // Stopping at the end keeps the closing NUL from adding an empty last argument: "a\0\0b\0" gives
  // "a", "", "b". An unopened file gives an empty list.
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    arguments.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return arguments;
}

}  // namespace velmor::platform
