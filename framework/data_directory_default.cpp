#include "framework/detail/app_shared.hpp"

namespace velmor::framework::detail {

// Built while the platform has no known-folder service: the engine's default.
std::filesystem::path local_data_directory(const std::string&) { return {}; }

}  // namespace velmor::framework::detail
