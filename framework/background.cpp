#include "framework/background.hpp"

#include <memory>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "lib/core/panic.hpp"

namespace velmor::framework {

JoinHandle BackgroundRuntime::spawn(std::function<void()> task) {
  auto done = std::make_shared<std::promise<void>>();
  JoinHandle handle(done->get_future().share());
  try {
    std::thread worker([task = std::move(task), done]() mutable {
      velmor::set_current_thread_name("background-worker");
      try {
        task();
      } catch (const velmor::PanicUnwind&) {
        // The report is written; the task ends, the process goes on.
      }
      done->set_value();
    });
    worker.detach();
  } catch (const std::system_error& error) {
    velmor::panic(fmt::format("failed to start a background worker: {}", error.what()));
  }
  return handle;
}

}  // namespace velmor::framework
