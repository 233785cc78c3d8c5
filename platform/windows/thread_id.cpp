/*
 * Returns the calling thread's Windows id, widened to 64 bits.
 */
#include "platform/thread_id.hpp"

#include <windows.h>

namespace velmor::platform {

std::uint64_t current_thread_id() { return ::GetCurrentThreadId(); }

}  // namespace velmor::platform
