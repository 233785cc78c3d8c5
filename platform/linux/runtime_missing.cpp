/*
 * On Linux no message is shown, and the call returns at once.
 */
#include "platform/runtime_missing.hpp"

namespace velmor::platform {

void show_missing_runtime_message() {}

}  // namespace velmor::platform
