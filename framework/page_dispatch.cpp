// The dispatch of a page call to its command, and the refusals a call meets
// on the way (its key, its caller, the access test, a command nobody has).

#include <utility>

#include <fmt/format.h>

#include "framework/builtin_commands.hpp"
#include "framework/detail/app_shared.hpp"

namespace velmor::framework::detail {

namespace {

// The frame's origin as the access test takes it; nothing for an opaque one.
std::optional<url::Url> caller_origin(const std::optional<std::string>& serialised) {
  if (!serialised || *serialised == "null") return std::nullopt;
  auto parsed = url::parse(*serialised);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::string not_allowed(std::string_view key) { return fmt::format("Command {} not allowed by ACL", key); }
std::string not_found(std::string_view key) { return fmt::format("Command {} not found", key); }

}  // namespace

std::optional<std::string> AppShared::refusal(const std::string& label, const IncomingCall& call) const {
  if (call.key != key) return "invalid page bridge key";
  auto caller = url::parse(call.frame_url);
  auto origin = caller_origin(call.frame_origin);
  if (!caller || !origin || !context.access_test) return not_allowed(call.command);
  // One webview per window: both carry the window's label.
  if (auto allowed = context.access_test(call.command, label, label, *origin); !allowed) return allowed.error().text;
  return std::nullopt;
}

void AppShared::dispatch(const std::string& label, IncomingCall call, std::function<void(bool, std::string)> send) {
  CallReply reply(std::move(send));
  if (auto refused = refusal(label, call)) {
    reply.reject(*refused);
    return;
  }
  auto caller = url::parse(call.frame_url);
  const std::string& window_label = label;
  const std::string& webview_label = label;

  PageCall page_call{call.command, call.command, std::move(call.body), window_label, webview_label, std::move(*caller),
                     handle(),     reply};
  const CommandHandler* target = &command_handler;
  constexpr std::string_view prefix = "plugin:";
  if (page_call.key.starts_with(prefix)) {
    target = nullptr;
    std::string_view rest = std::string_view(page_call.key).substr(prefix.size());
    if (auto bar = rest.find('|'); bar != std::string_view::npos) {
      std::string_view name = rest.substr(0, bar);
      if (name == builtin_app_set) {
        page_call.command = std::string(rest.substr(bar + 1));
        if (!app_command(context, page_call)) reply.reject(not_found(page_call.key));
        return;
      }
      for (auto& component : components) {
        if (component.name() == name && component.command_) {
          target = &component.command_;
          page_call.command = std::string(rest.substr(bar + 1));
          break;
        }
      }
    }
  }
  bool handled = target && *target && (*target)(page_call);
  if (!handled && !reply.answered()) reply.reject(not_found(page_call.key));
}

}  // namespace velmor::framework::detail
