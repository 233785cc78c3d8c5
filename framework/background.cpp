#include "framework/background.hpp"

#include <cstddef>
#include <memory>

#include <fmt/format.h>

#include "lib/core/panic.hpp"
#include "platform/thread.hpp"

namespace velmor::framework {

namespace {
// What a thread of the C++ runtime gets on Linux.
constexpr std::size_t worker_stack_size = std::size_t{8} * 1024 * 1024;
}  // namespace

JoinHandle BackgroundRuntime::spawn(std::function<void()> task) {
  auto done = std::make_shared<std::promise<void>>();
  JoinHandle handle(done->get_future().share());
  // An OS thread of our own rather than a std::thread: under wine, a
  // std::thread of mingw-w64's thread library, detached at once, now and then
  // never runs (about one start in a few hundred, on a loaded machine).
  auto started = platform::start_thread("background-worker", worker_stack_size, [task = std::move(task), done] {
    try {
      task();
    } catch (const velmor::PanicUnwind&) {
      // The report is written; the task ends, the process goes on.
    }
    done->set_value();
  });
  if (!started) velmor::panic(fmt::format("failed to start a background worker: {}", started.error().text));
  return handle;
}

}  // namespace velmor::framework
