/*
 * Joins the identifier to the platform's local application-data folder, or gives an empty path
 * when either is missing.
 */
#include "framework/detail/app_shared.hpp"
#include "platform/folders.hpp"

namespace velmor::framework::detail {

std::filesystem::path local_data_directory(const std::string& identifier) {
  auto base = platform::known_folder(platform::KnownFolder::LocalAppData);
  if (!base || identifier.empty()) return {};
  return *base / identifier;
}

}  // namespace velmor::framework::detail
