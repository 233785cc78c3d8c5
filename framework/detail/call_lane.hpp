#pragma once

// The page calls of one window; framework-internal.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/engine.hpp"

namespace velmor::framework {
class Window;
}

namespace velmor::framework::detail {

struct AppShared;

// Dispatches a window's page calls on the UI thread in the order they came.
// Arguments that come as a large JSON text are read on a worker meanwhile,
// and the window's later calls wait behind them. A call that waited is
// refused when its window has gone by its turn; one still waiting when the
// lane goes (the window's webview is released) is refused then.
class CallLane : public std::enable_shared_from_this<CallLane> {
 public:
  using Send = std::function<void(bool ok, std::string json_text)>;

  // Shorter texts are read at once: a worker's round trip costs more.
  static constexpr std::size_t worker_read_from = 64 * 1024;

  CallLane(std::weak_ptr<AppShared> app, std::string label);
  ~CallLane();
  CallLane(const CallLane&) = delete;
  CallLane& operator=(const CallLane&) = delete;

  // The window the calls are judged for, once it is built.
  void attach(std::weak_ptr<Window> window);

  // On the UI thread.
  void receive(IncomingCall call, Send send);

 private:
  struct Entry {
    std::uint64_t id = 0;
    IncomingCall call;
    Send send;
    bool ready = false;
    bool malformed = false;
    bool waited = false;
  };

  void read_on_worker(std::uint64_t id, JsonText text);
  void take_read(std::uint64_t id, std::optional<nlohmann::json> args);
  void drain();
  void deliver(Entry entry);

  std::weak_ptr<AppShared> app_;
  std::string label_;
  std::weak_ptr<Window> window_;
  std::deque<Entry> entries_;  // waiting, in arrival order; UI thread only
  std::uint64_t next_id_ = 1;
};

}  // namespace velmor::framework::detail
