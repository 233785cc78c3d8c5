#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lib/core/error.hpp"

namespace velmor::platform {

// The program file of the running process, absolute.
Result<std::filesystem::path> executable_path();

// The arguments the process was started with, the program name first, exactly
// as given (the system's record of them, unaffected by what a toolkit removes
// from argv).
std::vector<std::string> process_arguments();

}  // namespace velmor::platform
