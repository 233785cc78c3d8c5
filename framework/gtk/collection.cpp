// Garbage of large page calls: the web process's module that collects it, and
// the message that asks it to.

#include "framework/gtk/web_process/collection.hpp"

#include <system_error>

#include "framework/gtk/engine_internal.hpp"
#include "platform/process.hpp"

namespace velmor::framework::gtk {

const std::optional<std::filesystem::path>& web_process_module_folder() {
  static const std::optional<std::filesystem::path> found = []() -> std::optional<std::filesystem::path> {
    auto program = platform::executable_path();
    if (!program) return std::nullopt;
    for (const char* relative : {web_process_folder, installed_web_process_folder}) {
      std::filesystem::path folder = (program->parent_path() / relative).lexically_normal();
      std::error_code error;
      if (std::filesystem::is_regular_file(folder / web_process_module_file, error)) return folder;
    }
    return std::nullopt;
  }();
  return found;
}

void load_web_process_module(WebKitWebContext* context) {
  // Without the module the shell works as before; the web process then keeps
  // a large call's garbage until the page allocates again.
  if (const auto& folder = web_process_module_folder()) {
    webkit_web_context_set_web_extensions_directory(context, folder->c_str());
  }
}

Send collecting_after(Send send, WebKitWebView* view, std::size_t body_size) {
  if (body_size < large_call_bytes || !view) return send;
  return
      [send = std::move(send), view = std::shared_ptr<WebKitWebView>(glib::add_ref(view))](bool ok, std::string text) {
        send(ok, std::move(text));
        webkit_web_view_send_message_to_page(view.get(), webkit_user_message_new(collect_message, nullptr), nullptr,
                                             nullptr, nullptr);
      };
}

}  // namespace velmor::framework::gtk
