/*
 * The kernel's id for the calling thread, fetched with the raw gettid system call.
 */
#include "platform/thread_id.hpp"

#include <sys/syscall.h>
#include <unistd.h>

namespace velmor::platform {

std::uint64_t current_thread_id() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

}  // namespace velmor::platform
