/*
 * Gives every page call an answer channel that can carry at most one answer. A CallReply and its
 * copies share a Channel holding the engine's send function; answer marks the channel answered and
 * takes the function out under the mutex, then calls it outside the lock. When the last copy goes
 * unanswered, the Channel's destructor sends the closed-window refusal instead.
 */
#include "framework/page_call.hpp"

#include <mutex>
#include <utility>

#include "framework/engine.hpp"

namespace velmor::framework {

struct CallReply::Channel {
  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  // Nobody answered: the page is told rather than left waiting, and the
  // engine's hold on the call goes with `send`.
  ~Channel() {
    // After an answer, `send` has been moved out and `answered` is set, so destroying an answered
    // channel sends nothing more.
    if (!answered && send) send(false, refusal_json(window_closed_text));
  }

  std::mutex mutex;
  std::function<void(bool, std::string)> send;
  bool answered = false;
};

CallReply::CallReply(std::function<void(bool ok, std::string json_text)> send) : channel_(std::make_shared<Channel>()) {
  channel_->send = std::move(send);
}

void CallReply::resolve(const nlohmann::json& value) const { answer(true, value); }
void CallReply::reject(const nlohmann::json& value) const { answer(false, value); }

void CallReply::answer(bool ok, const nlohmann::json& value) const {
  std::function<void(bool, std::string)> send;
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->answered) return;
    channel_->answered = true;
    // Moving the function out ends the channel's hold on it; the local copy is destroyed after the
    // single send.
    send = std::move(channel_->send);
  }
  // Dumped compact, without escaping non-ASCII, and with invalid UTF-8 replaced rather than thrown
  // on.
  if (send) send(ok, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool CallReply::answered() const {
  std::lock_guard lock(channel_->mutex);
  return channel_->answered;
}

}  // namespace velmor::framework
