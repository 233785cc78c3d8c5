// Garbage of large page calls: the web process's module that collects it, and
// the message that asks it to.

#include "framework/gtk/web_process/collection.hpp"

#include <system_error>

#include "framework/gtk/engine_internal.hpp"
#include "platform/process.hpp"

namespace velmor::framework::gtk {

void load_web_process_module(WebKitWebContext* context) {
  auto program = platform::executable_path();
  if (!program) return;
  // Without the module the shell works as before; the web process then keeps
  // a large call's garbage until the page allocates again.
  for (const char* relative : {web_process_folder, installed_web_process_folder}) {
    const std::filesystem::path folder = (program->parent_path() / relative).lexically_normal();
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) continue;
    webkit_web_context_set_web_extensions_directory(context, folder.c_str());
    return;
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
