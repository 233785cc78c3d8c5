/*
 * Sets up the main thread (its thread-id source, its name and stack-overflow reporting) before
 * anything else runs, then runs shell_main inside run_main_thread.
 */
#include "lib/core/panic.hpp"
#include "platform/thread.hpp"
#include "platform/thread_id.hpp"
#include "src/main/shell_main.hpp"

int main(int argc, char** argv) {
  velmor::set_thread_id_source(&velmor::platform::current_thread_id);
  velmor::platform::name_main_thread();
  velmor::platform::report_stack_overflows();
  return velmor::run_main_thread([&] { return velmor::shell::shell_main(argc, argv); });
}
