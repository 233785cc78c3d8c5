#pragma once

#include <filesystem>
#include <optional>

namespace velmor::platform {

enum class KnownFolder {
  Downloads,       // the user's Downloads folder
  Profile,         // the user's home / profile folder
  RoamingAppData,  // per-user roaming application data (XDG config home here)
  LocalAppData,    // per-user local application data (XDG data home here)
};

// Absent when the system cannot name the folder.
std::optional<std::filesystem::path> known_folder(KnownFolder which);

std::filesystem::path temp_dir();

}  // namespace velmor::platform
