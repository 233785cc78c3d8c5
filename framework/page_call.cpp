#include "framework/page_call.hpp"

#include <mutex>
#include <utility>

namespace velmor::framework {

struct CallReply::Channel {
  std::mutex mutex;
  std::function<void(bool, std::string)> send;
  bool answered = false;
};

CallReply::CallReply(std::function<void(bool ok, std::string json_text)> send)
    : channel_(std::make_shared<Channel>()) {
  channel_->send = std::move(send);
}

void CallReply::resolve(const nlohmann::json& value) const {
  std::function<void(bool, std::string)> send;
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->answered) return;
    channel_->answered = true;
    send = std::move(channel_->send);
  }
  if (send) send(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void CallReply::reject(const nlohmann::json& value) const {
  std::function<void(bool, std::string)> send;
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->answered) return;
    channel_->answered = true;
    send = std::move(channel_->send);
  }
  if (send) send(false, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool CallReply::answered() const {
  std::lock_guard lock(channel_->mutex);
  return channel_->answered;
}

}  // namespace velmor::framework
