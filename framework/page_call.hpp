#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app_handle.hpp"
#include "lib/url/url.hpp"

namespace velmor::framework {

// The arguments of a page call: a plain object travels as JSON, an ArrayBuffer,
// typed array or array as raw bytes.
using InvokeBody = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// The one-shot answer channel of a page call. Copies share the channel; the
// first answer wins and later ones are ignored. When the last copy goes
// unanswered, the call is refused with "the window is closed".
//
// Answer on the UI thread, and let go of the last copy there: the answer
// reaches the engine's webview at once, on the thread it is given on. A
// handler that finishes elsewhere posts its answer to the UI thread
// (AppHandle::run_on_ui_thread) together with its copy.
class CallReply {
 public:
  // `send(ok, json_text)` delivers the answer to the page.
  explicit CallReply(std::function<void(bool ok, std::string json_text)> send);

  void resolve(const nlohmann::json& value) const;
  void reject(const nlohmann::json& value) const;
  bool answered() const;

 private:
  struct Channel;
  void answer(bool ok, const nlohmann::json& value) const;
  std::shared_ptr<Channel> channel_;
};

// One page call as a command handler receives it. The caller's labels and
// address come from the engine, never from the page.
struct PageCall {
  std::string key;      // the command key as the page sent it ("plugin:opener|open_url")
  std::string command;  // the command within its handler ("open_url"; the key itself for the app)
  InvokeBody args;
  std::string window_label;
  std::string webview_label;
  url::Url caller_url;
  AppHandle app;  // a clone of the application handle
  CallReply reply;
};

// Returns whether the call was the handler's (it then answers, now or later);
// false leaves the answer to the framework ("Command {} not found").
using CommandHandler = std::function<bool(PageCall&)>;

}  // namespace velmor::framework
