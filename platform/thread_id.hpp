#pragma once

#include <cstdint>

namespace velmor::platform {

// The operating system's id of the calling thread (what fatal-error reports show).
std::uint64_t current_thread_id();

}  // namespace velmor::platform
