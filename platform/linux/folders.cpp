#include "platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;

// Read on every call rather than cached (GLib caches these for the life of
// the process), so a change of HOME or of user-dirs.dirs is seen at once.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The XDG base-directory rules: a relative value is invalid and ignored.
std::optional<fs::path> absolute_variable(const char* name) {
  auto value = variable(name);
  if (!value || (*value)[0] != '/') return std::nullopt;
  return fs::path(*value);
}

std::optional<fs::path> home_folder() {
  if (auto home = variable("HOME")) return fs::path(*home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return fs::path(found->pw_dir);
}

std::optional<fs::path> base_folder(const char* name, const char* below_home) {
  if (auto value = absolute_variable(name)) return value;
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / below_home;
}

// One value of user-dirs.dirs: a double-quoted text that starts with "$HOME"
// (then "/" or the end) or with "/"; a backslash takes the next character
// literally. Anything else leaves the entry unset, as xdg-user-dirs readers do.
std::optional<fs::path> user_dir_value(std::string_view text, const fs::path& home) {
  if (text.empty() || text.front() != '"') return std::nullopt;
  text.remove_prefix(1);
  bool relative_to_home = false;
  constexpr std::string_view home_token = "$HOME";
  if (text.starts_with(home_token)) {
    text.remove_prefix(home_token.size());
    if (!text.empty() && text.front() != '/' && text.front() != '"') return std::nullopt;
    relative_to_home = true;
  } else if (text.empty() || text.front() != '/') {
    return std::nullopt;
  }
  std::string value;
  bool closed = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      closed = true;
      break;
    }
    if (c == '\\' && i + 1 < text.size()) c = text[++i];
    value.push_back(c);
  }
  if (!closed) return std::nullopt;
  if (!relative_to_home) return fs::path(value);
  while (!value.empty() && value.front() == '/') value.erase(0, 1);
  return value.empty() ? home : home / value;
}

// The folder user-dirs.dirs names for downloads, when it names one.
std::optional<fs::path> configured_downloads_folder(const fs::path& home) {
  auto config = base_folder("XDG_CONFIG_HOME", ".config");
  if (!config) return std::nullopt;
  std::ifstream file(*config / "user-dirs.dirs");
  if (!file) return std::nullopt;
  constexpr std::string_view key = "XDG_DOWNLOAD_DIR";
  std::optional<fs::path> result;
  std::string line;
  while (std::getline(file, line)) {
    std::string_view rest(line);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (!rest.starts_with(key)) continue;
    rest.remove_prefix(key.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (rest.empty() || rest.front() != '=') continue;
    rest.remove_prefix(1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    // The last valid line wins.
    if (auto value = user_dir_value(rest, home)) result = std::move(value);
  }
  return result;
}

// The configured folder while it exists and is not the home folder itself
// (xdg-user-dirs-update writes "$HOME/" once the user removed Downloads);
// else the XDG default below home, which the caller tests like any other.
std::optional<fs::path> downloads_folder() {
  auto home = home_folder();
  if (!home) return std::nullopt;
  if (auto configured = configured_downloads_folder(*home)) {
    std::error_code error;
    // A home folder that cannot be compared (it is missing) is not the named one.
    if (fs::is_directory(*configured, error) && !fs::equivalent(*configured, *home, error)) return configured;
  }
  return *home / "Downloads";
}

}  // namespace

std::optional<std::filesystem::path> known_folder(KnownFolder which) {
  switch (which) {
    case KnownFolder::Downloads: return downloads_folder();
    case KnownFolder::Profile: return home_folder();
    case KnownFolder::RoamingAppData: return base_folder("XDG_CONFIG_HOME", ".config");
    case KnownFolder::LocalAppData: return base_folder("XDG_DATA_HOME", ".local/share");
  }
  return std::nullopt;
}

std::filesystem::path temp_dir() {
  if (auto value = absolute_variable("TMPDIR")) return *value;
  return "/tmp";
}

}  // namespace velmor::platform
