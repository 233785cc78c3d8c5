#pragma once

namespace velmor::shell {

// The program's own entry, on the main thread.
int shell_main(int argc, char** argv);

}  // namespace velmor::shell
