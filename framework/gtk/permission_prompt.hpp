#pragma once

// What the web view asks the user before a page gets a powerful feature
// (notifications, location, capture, ...), as the product's engine asks it:
// a prompt naming the top-level site, Allow / Block, the answer remembered
// per origin and kind.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/gtk/permission_store.hpp"

namespace velmor::framework::gtk {

// The prompt's question, as Chromium words it: "velmor.ai wants to use your
// microphone". `kinds` are those asked together; `site` the top-level
// site as shown; a storage-access kind names the frame's domain that asks.
std::string permission_question(const std::vector<std::string>& kinds, std::string_view site);
// An origin as the prompt shows it: without its scheme, with a port other
// than the scheme's own.
std::string prompt_site(std::string_view origin);
// Whether pages of `origin` may ask at all: the features need a secure context.
bool may_ask(std::string_view origin);

class PermissionPrompts {
 public:
  // The answers live in `data_directory` (none kept without one).
  PermissionPrompts(WebKitWebContext* context, const std::filesystem::path& data_directory);
  ~PermissionPrompts();
  PermissionPrompts(const PermissionPrompts&) = delete;
  PermissionPrompts& operator=(const PermissionPrompts&) = delete;

  // The origins of the frame the user last acted in and of its ancestors,
  // while that input is live; nothing when there is none or it is not known.
  using LatestInput = std::function<std::optional<std::vector<std::string>>()>;

  // Answers the permission requests of `view`, asking in prompts transient
  // for `window`, and turns capture on in its settings. What it keeps for the
  // view goes with the view. `latest_input` tells who may read the clipboard.
  void watch(WebKitWebView* view, ::GtkWindow* window, LatestInput latest_input = {});

 private:
  static void on_initialize_notifications(WebKitWebContext* context, gpointer self);

  WebKitWebContext* context_;
  std::shared_ptr<PermissionStore> store_;
};

}  // namespace velmor::framework::gtk
