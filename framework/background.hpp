#pragma once

#include <functional>
#include <future>

namespace velmor::framework {

// Dropping it does not wait: the task runs detached.
class JoinHandle {
 public:
  explicit JoinHandle(std::shared_future<void> done) : done_(std::move(done)) {}
  void wait() const { done_.wait(); }

 private:
  std::shared_future<void> done_;
};

// The background task runtime: tasks run on detached worker threads, never
// on the UI thread, and are cut off when the process ends. A fatal error in a
// task ends that task only.
class BackgroundRuntime {
 public:
  // Failing to start a worker is a fatal error.
  JoinHandle spawn(std::function<void()> task);
};

}  // namespace velmor::framework
