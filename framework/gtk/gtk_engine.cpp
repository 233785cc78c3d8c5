// The engine: the GTK main loop, tasks posted to it, the guard that keeps a
// fatal error out of GTK's frames, SIGTERM, the web context and the registry
// of web views.

#include "framework/gtk/gtk_engine.hpp"

#include <glib-unix.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "framework/gtk/engine_internal.hpp"
#include "framework/gtk/permission_prompt.hpp"
#include "framework/gtk/profile.hpp"

namespace velmor::framework::gtk {

GtkEngine::~GtkEngine() {
  // A task let go may post another as it goes.
  for (;;) {
    std::set<guint> pending;
    {
      std::lock_guard lock(posted_lock_);
      pending.swap(posted_);
    }
    if (pending.empty()) break;
    for (guint id : pending) g_source_remove(id);
  }
}

Result<void> GtkEngine::init(const std::string& program_name) {
  if (::syscall(SYS_gettid) != ::getpid()) {
    velmor::panic("the UI runtime can only be created on the main thread");
  }
  // Both halves of WM_CLASS (and the Wayland application id) are the desktop
  // entry's name, so docks group the window under the program's icon. GTK
  // sets the class from the name, capitalised, as it starts.
  if (!program_name.empty()) g_set_prgname(program_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialise GTK: cannot open the display");
  if (!program_name.empty()) gdk_set_program_class(program_name.c_str());
  loop_.reset(g_main_loop_new(nullptr, FALSE));
  // The system asking the program to end (logout, shutdown) stops the loop
  // like the quit message does on Windows: exit code 0, with the exit report.
  quit_signal_.reset(g_unix_signal_add(SIGTERM, on_quit_signal, this));
  return {};
}

Result<std::unique_ptr<EngineWindow>> GtkEngine::create_window(const EngineWindowSpec& spec, WindowHost host) {
  auto window = std::make_unique<WebviewWindow>(*this, spec, std::move(host));
  if (auto opened = window->open(spec); !opened) return std::unexpected(opened.error());
  return std::unique_ptr<EngineWindow>(std::move(window));
}

int GtkEngine::run_loop(std::function<void()> on_ready) {
  on_ready();
  if (!quit_) g_main_loop_run(loop_.get());
  abandon_downloads(nullptr);
  if (pending_panic_) std::rethrow_exception(std::exchange(pending_panic_, nullptr));
  return code_;
}

void GtkEngine::quit_loop(int code) {
  if (quit_) return;
  quit_ = true;
  code_ = code;
  if (loop_) g_main_loop_quit(loop_.get());
}

void GtkEngine::post(std::function<void()> task) {
  struct Posted {
    GtkEngine* engine;
    std::function<void()> task;
    guint id = 0;
  };
  auto posted = std::make_unique<Posted>(Posted{this, std::move(task)});
  Posted* held = posted.get();
  // Held until the id is noted, so the task, which may run at once on the UI
  // thread, finds it there.
  std::lock_guard lock(posted_lock_);
  held->id = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* due = static_cast<Posted*>(data);
        {
          std::lock_guard noted(due->engine->posted_lock_);
          due->engine->posted_.erase(due->id);
        }
        due->engine->guarded(due->task);
        return G_SOURCE_REMOVE;
      },
      posted.release(), [](gpointer data) { delete static_cast<Posted*>(data); });
  posted_.insert(held->id);
}

void GtkEngine::end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

WebKitWebContext* GtkEngine::context_for(const std::filesystem::path& data_directory) {
  if (context_) return context_.get();
  if (data_directory.empty()) {
    context_.reset(webkit_web_context_new());
  } else {
    std::string data = data_directory.string();
    std::string cache = (data_directory / "cache").string();
    glib::Object<WebKitWebsiteDataManager> manager(
        WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                                                 "base-cache-directory", cache.c_str(), nullptr)));
    context_.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
  }
  apply_profile(context_.get(), data_directory);
  load_web_process_module(context_.get());
  permission_prompts_ = std::make_unique<PermissionPrompts>(context_.get(), data_directory);
  g_signal_connect(context_.get(), "download-started", G_CALLBACK(on_download_started), this);
  webkit_web_context_register_uri_scheme(context_.get(), bridge_scheme, on_endpoint_request, this, nullptr);
  // Secure, so an https page's relay may reach it; CORS-enabled, so it can
  // read the answer.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, bridge_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, bridge_scheme);
  return context_.get();
}

gboolean GtkEngine::on_quit_signal(gpointer self) {
  auto* engine = static_cast<GtkEngine*>(self);
  engine->quit_signal_.ended();
  engine->quit_loop(0);
  return G_SOURCE_REMOVE;
}

std::shared_ptr<Engine> make_engine() { return std::make_shared<GtkEngine>(); }

}  // namespace velmor::framework::gtk
