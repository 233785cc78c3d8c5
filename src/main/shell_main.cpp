#include "src/main/shell_main.hpp"

#include "src/main/context_step.hpp"

namespace velmor::shell {

int shell_main(int argc, char** argv) {
  static_cast<void>(argc);
  static_cast<void>(argv);
  context::AppContext app_context = run_context_step();
  static_cast<void>(app_context);
  return 0;
}

}  // namespace velmor::shell
