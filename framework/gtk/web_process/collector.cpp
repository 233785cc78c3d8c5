// Loaded into the web process. A large page call leaves its texts behind as
// garbage (the byte string, the base64 text, its JSON, the request body:
// hundreds of megabytes for a big download), and the engine collects only as
// the page allocates: a page at rest after a download keeps it all. When the
// shell has answered such a call it asks for a collection, which runs once
// the page has had time to take its answer and drop what it held.

#include <dlfcn.h>

#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "framework/gtk/web_process/collection.hpp"
#include "framework/gtk/web_process/sound_gate.hpp"

namespace {

using Collect = void (*)(JSContextRef);

// The first collection comes once the answer has usually reached the page;
// a later one takes what a page slow to take its answer still held then.
constexpr guint first_ms = 500;
constexpr guint again_ms = 3500;

// The engine's synchronous full collection is exported but not in its public
// headers; the public call only hints, and a page at rest never acts on the
// hint. Without the former the hint is all there is.
Collect full_collection() {
  static const Collect found = [] {
    void* symbol = dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging");
    Collect collect = nullptr;
    static_assert(sizeof(symbol) == sizeof(collect));
    std::memcpy(&collect, &symbol, sizeof(collect));
    return collect ? collect : &JSGarbageCollect;
  }();
  return found;
}

// A page's pending collections: a burst of large calls gets them once, after the last.
struct Page {
  WebKitWebPage* page;
  guint timer = 0;
  bool again = false;
};

gboolean collect(gpointer data) {
  auto* page = static_cast<Page*>(data);
  page->timer = page->again ? g_timeout_add(again_ms, collect, page) : 0;
  page->again = false;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page->page);
  JSGlobalContextRef context = frame ? webkit_frame_get_javascript_global_context(frame) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  // One collector serves every frame and world of the process.
  if (context) full_collection()(context);
  return G_SOURCE_REMOVE;
}

gboolean on_message(WebKitWebPage*, WebKitUserMessage* message, gpointer data) {
  const char* name = webkit_user_message_get_name(message);
  if (!name || std::strcmp(name, velmor::framework::gtk::collect_message) != 0) return FALSE;
  auto* page = static_cast<Page*>(data);
  if (page->timer) g_source_remove(page->timer);
  page->timer = g_timeout_add(first_ms, collect, page);
  page->again = true;
  return TRUE;
}

void forget(gpointer data, GClosure*) {
  auto* page = static_cast<Page*>(data);
  if (page->timer) g_source_remove(page->timer);
  delete page;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect_data(page, "user-message-received", G_CALLBACK(on_message), new Page{page}, forget, GConnectFlags{});
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  velmor::framework::gtk::install_sound_gate();
}
