// The web view's permission requests: each kind is answered from what the
// user said before for the top-level origin, or asked in a prompt transient
// for the window, one at a time.
//
// The engine applies the permissions policy before it raises a request for
// the microphone, camera or location, so a frame of another origin asks only
// where its embedder delegated the feature (allow="microphone"), and it
// refuses such frames notifications itself; the clipboard is judged here.
// The prompt names the top-level site, and the answer is kept for it, as
// Chromium keeps a delegated permission.

#include "framework/gtk/permission_prompt.hpp"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <optional>

#include <fmt/format.h>

#include "framework/gtk/user_activation.hpp"
#include "lib/url/url.hpp"
#include "platform/linux/glib_holders.hpp"

namespace velmor::framework::gtk {

namespace glib = platform::glib;

namespace {

constexpr std::string_view storage_access = "storage-access:";

// Kinds the user's answer is not kept for: Chromium asks for a screen share
// every time.
constexpr std::string_view display_capture = "display-capture";

std::string joined_uses(bool camera, bool microphone) {
  if (camera && microphone) return "use your camera and microphone";
  return camera ? "use your camera" : "use your microphone";
}

}  // namespace

std::string prompt_site(std::string_view origin) {
  auto scheme_end = origin.find("://");
  return std::string(scheme_end == std::string_view::npos ? origin : origin.substr(scheme_end + 3));
}

bool may_ask(std::string_view origin) {
  auto parsed = url::parse(origin);
  if (!parsed) return false;
  if (parsed->scheme() == "https") return true;
  // Chromium counts these as secure too.
  auto host = parsed->host_view();
  return parsed->scheme() == "http" && host && (*host == "localhost" || *host == "127.0.0.1" || *host == "[::1]");
}

std::string permission_question(const std::vector<std::string>& kinds, std::string_view site) {
  bool camera = false, microphone = false;
  for (const auto& kind : kinds) {
    camera = camera || kind == "camera";
    microphone = microphone || kind == "microphone";
  }
  if (camera || microphone) return fmt::format("{} wants to {}", site, joined_uses(camera, microphone));
  const std::string kind = kinds.empty() ? std::string() : kinds.front();
  if (kind.starts_with(storage_access)) {
    return fmt::format("{} wants to use cookies and site data on {}", kind.substr(storage_access.size()), site);
  }
  struct Use {
    std::string_view kind, use;
  };
  static constexpr Use uses[] = {
      {"geolocation", "know your location"},
      {"notifications", "show notifications"},
      {"clipboard-read", "see text and images copied to the clipboard"},
      {"pointer-lock", "use your mouse pointer"},
      {"protected-media-identifier", "play protected content"},
      {display_capture, "share your screen"},
  };
  for (const auto& [name, use] : uses) {
    if (kind == name) return fmt::format("{} wants to {}", site, use);
  }
  return fmt::format("{} wants to use a feature of your device", site);
}

namespace {

// What a request asks for. `kinds` empty: the engine's request is answered
// at once with `verdict`.
struct Need {
  std::vector<std::string> kinds;
  bool remembered = true;
  bool verdict = false;
};

Need need_of(WebKitPermissionRequest* request, const PermissionStore& store, const std::string& origin) {
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {{"geolocation"}};
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {{"notifications"}};
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return {{std::string(display_capture)}, false};
    Need need;
    if (webkit_user_media_permission_is_for_video_device(media)) need.kinds.emplace_back("camera");
    if (webkit_user_media_permission_is_for_audio_device(media)) need.kinds.emplace_back("microphone");
    return need;
  }
  // The devices' names and ids, which Chromium gives only to a site that may
  // capture; it never asks for them on their own.
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    bool may = store.answer(origin, "camera") == PermissionAnswer::allow ||
               store.answer(origin, "microphone") == PermissionAnswer::allow;
    return {{}, true, may};
  }
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {{"clipboard-read"}};
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return {{"pointer-lock"}};
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return {{"protected-media-identifier"}};
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) {
    const char* domain = webkit_website_data_access_permission_request_get_requesting_domain(
        WEBKIT_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request));
    if (!domain || !*domain) return {};
    return {{std::string(storage_access) + domain}};
  }
  return {};
}

struct Pending {
  glib::Object<WebKitPermissionRequest> request;
  std::string origin;
  std::vector<std::string> kinds;
  bool remembered = true;
};

void decide(WebKitPermissionRequest* request, bool allow) {
  allow ? webkit_permission_request_allow(request) : webkit_permission_request_deny(request);
}

enum Response : int { block_response = 1, allow_response = 2 };

// One web view's requests and its one open prompt.
class Asker {
 public:
  Asker(std::shared_ptr<PermissionStore> store, WebKitWebView* view, ::GtkWindow* window,
        PermissionPrompts::LatestInput latest_input)
      : store_(std::move(store)), view_(view), window_(window), latest_input_(std::move(latest_input)) {
    g_signal_connect(view, "permission-request", G_CALLBACK(on_request), this);
    g_signal_connect(view, "query-permission-state", G_CALLBACK(on_query), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroy), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), this);
  }
  Asker(const Asker&) = delete;
  Asker& operator=(const Asker&) = delete;
  ~Asker() {
    if (window_) g_signal_handlers_disconnect_by_data(window_, this);
    close_prompt();
    refuse_if([](const Pending&) { return true; });
  }

 private:
  // What is known already: every kind allowed, or any blocked.
  std::optional<bool> known(const Pending& pending) const {
    bool all = true;
    for (const auto& kind : pending.kinds) {
      auto answer = pending.remembered ? store_->answer(pending.origin, kind) : std::nullopt;
      if (answer == PermissionAnswer::block) return false;
      all = all && answer == PermissionAnswer::allow;
    }
    if (all) return true;
    return std::nullopt;
  }

  void request(WebKitPermissionRequest* request) {
    const auto& origin = origin_;
    if (!origin || !may_ask(*origin) || view_gone_) return decide(request, false);
    Need need = need_of(request, *store_, *origin);
    if (need.kinds.empty()) return decide(request, need.verdict);
    if (need.kinds.front() == "clipboard-read" && !own_frames_acted(*origin)) return decide(request, false);
    Pending pending{glib::add_ref(request), *origin, std::move(need.kinds), need.remembered};
    // Only what the user has not answered yet is asked.
    if (auto answer = known(pending)) return decide(request, *answer);
    std::erase_if(pending.kinds, [&](const std::string& kind) {
      return pending.remembered && store_->answer(pending.origin, kind).has_value();
    });
    queue_.push_back(std::move(pending));
    if (!prompt_) ask_next();
  }

  // The engine asks to read the clipboard only for a frame the user just
  // acted in, and does not say which frame; Chromium lets a frame of another
  // origin read it only where it was delegated, which is not known here. So
  // the request counts as the top-level site's only when the user last acted
  // in a frame of that origin, all of whose ancestors are of it too.
  bool own_frames_acted(const std::string& origin) const {
    if (!latest_input_) return true;
    auto chain = latest_input_();
    return chain && !chain->empty() &&
           std::all_of(chain->begin(), chain->end(), [&](const std::string& frame) { return frame == origin; });
  }

  void ask_next() {
    while (!queue_.empty() && !prompt_) {
      Pending& next = queue_.front();
      if (auto answer = known(next)) {
        decide(next.request.get(), *answer);
        queue_.pop_front();
        continue;
      }
      if (!window_) {
        refuse_if([](const Pending&) { return true; });
        return;
      }
      show(next);
    }
  }

  void show(const Pending& pending) {
    const std::string question = permission_question(pending.kinds, prompt_site(pending.origin));
    GtkWidget* dialog = gtk_message_dialog_new(window_, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s", question.c_str());
    // The title carries the question too: the window list and assistive
    // tools name the prompt by it.
    gtk_window_set_title(GTK_WINDOW(dialog), question.c_str());
    GtkWidget* block = gtk_dialog_add_button(GTK_DIALOG(dialog), "_Block", block_response);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Allow", allow_response);
    // A stray Enter never grants anything.
    gtk_widget_grab_focus(block);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), this);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_prompt_destroy), this);
    prompt_ = dialog;
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  }

  void answered(int response) {
    if (queue_.empty()) return;
    Pending pending = std::move(queue_.front());
    queue_.pop_front();
    close_prompt();
    // Closed without an answer: refused this time, asked again next time.
    if (response == allow_response || response == block_response) {
      const auto answer = response == allow_response ? PermissionAnswer::allow : PermissionAnswer::block;
      if (pending.remembered) {
        for (const auto& kind : pending.kinds) {
          if (auto kept = store_->remember(pending.origin, kind, answer); !kept) {
            g_printerr("the answer for %s is not kept: %s\n", pending.origin.c_str(), kept.error().text.c_str());
          }
        }
      }
      decide(pending.request.get(), answer == PermissionAnswer::allow);
    } else {
      decide(pending.request.get(), false);
    }
    ask_next();
  }

  void close_prompt() {
    if (!prompt_) return;
    GtkWidget* dialog = std::exchange(prompt_, nullptr);
    g_signal_handlers_disconnect_by_data(dialog, this);
    gtk_widget_destroy(dialog);
  }

  template <class F>
  void refuse_if(F&& which) {
    std::deque<Pending> kept;
    for (auto& pending : queue_) {
      if (which(pending)) {
        decide(pending.request.get(), false);
      } else {
        kept.push_back(std::move(pending));
      }
    }
    queue_.swap(kept);
  }

  // The page that asked is gone once another origin's document is in the
  // view: its questions are dismissed, as Chromium dismisses its prompts.
  void committed() {
    const char* address = webkit_web_view_get_uri(view_);
    origin_ = address ? origin_of(address) : std::nullopt;
    const auto& origin = origin_;
    if (!queue_.empty() && (!origin || queue_.front().origin != *origin)) {
      close_prompt();
    }
    refuse_if([&](const Pending& pending) { return !origin || pending.origin != *origin; });
    ask_next();
  }

  static gboolean on_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self) {
    static_cast<Asker*>(self)->request(request);
    return TRUE;
  }

  static gboolean on_query(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer self) {
    auto* asker = static_cast<Asker*>(self);
    const auto& origin = asker->origin_;
    WebKitSecurityOrigin* asking = webkit_permission_state_query_get_security_origin(query);
    glib::Text asking_text(asking ? webkit_security_origin_to_string(asking) : nullptr);
    const char* name = webkit_permission_state_query_get_name(query);
    // A frame of another origin is left to the engine's own answer.
    if (!origin || !asking_text || !name || *origin != asking_text.get()) return FALSE;
    auto answer = asker->store_->answer(*origin, name);
    webkit_permission_state_query_finish(query, !answer                             ? WEBKIT_PERMISSION_STATE_PROMPT
                                                : answer == PermissionAnswer::allow ? WEBKIT_PERMISSION_STATE_GRANTED
                                                                                    : WEBKIT_PERMISSION_STATE_DENIED);
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Asker*>(self)->committed();
  }

  // The documents that asked are gone with their process.
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    auto* asker = static_cast<Asker*>(self);
    asker->origin_.reset();
    asker->close_prompt();
    asker->refuse_if([](const Pending&) { return true; });
  }

  // The view may outlive its widget for a while, and the window that told
  // who acted last is gone with it.
  static void on_view_destroy(GtkWidget*, gpointer self) {
    auto* asker = static_cast<Asker*>(self);
    asker->view_gone_ = true;
    asker->latest_input_ = {};
    asker->close_prompt();
    asker->refuse_if([](const Pending&) { return true; });
  }

  static void on_response(GtkDialog*, int response, gpointer self) { static_cast<Asker*>(self)->answered(response); }

  // Destroyed from outside (with its window): a dismissal.
  static void on_prompt_destroy(GtkWidget*, gpointer self) {
    auto* asker = static_cast<Asker*>(self);
    asker->prompt_ = nullptr;
    if (!asker->queue_.empty()) {
      asker->decide_front(false);
    }
  }

  static void on_window_destroy(GtkWidget*, gpointer self) {
    auto* asker = static_cast<Asker*>(self);
    asker->window_ = nullptr;
  }

  void decide_front(bool allow) {
    decide(queue_.front().request.get(), allow);
    queue_.pop_front();
  }

  std::shared_ptr<PermissionStore> store_;
  WebKitWebView* view_;
  ::GtkWindow* window_;
  PermissionPrompts::LatestInput latest_input_;
  // The top-level document's origin since its commit: the view's address
  // moves on to a navigation's target before the old document is gone.
  std::optional<std::string> origin_;
  GtkWidget* prompt_ = nullptr;
  bool view_gone_ = false;
  std::deque<Pending> queue_;  // the first is the one the prompt asks
};

// The harness's hook: WebKit's mock microphone and camera stand in for
// devices a test machine lacks. Nothing else sets it.
bool mock_capture() {
  const char* value = std::getenv("VELMOR_TEST_MOCK_CAPTURE");
  return value && std::string_view(value) == "1";
}

}  // namespace

PermissionPrompts::PermissionPrompts(WebKitWebContext* context, const std::filesystem::path& data_directory)
    : context_(context),
      store_(std::make_shared<PermissionStore>(data_directory.empty() ? std::filesystem::path()
                                                                      : data_directory / PermissionStore::file_name)) {
  if (store_->load_problem()) g_printerr("%s\n", store_->load_problem()->c_str());
  g_signal_connect(context_, "initialize-notification-permissions", G_CALLBACK(on_initialize_notifications), this);
}

PermissionPrompts::~PermissionPrompts() { g_signal_handlers_disconnect_by_data(context_, this); }

void PermissionPrompts::watch(WebKitWebView* view, ::GtkWindow* window, LatestInput latest_input) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
  if (mock_capture()) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  g_object_set_data_full(G_OBJECT(view), "velmor-permission-asker",
                         new Asker(store_, view, window, std::move(latest_input)),
                         [](gpointer asker) { delete static_cast<Asker*>(asker); });
}

// Told to every new web process, so that a site allowed before finds
// Notification.permission "granted" without asking again.
void PermissionPrompts::on_initialize_notifications(WebKitWebContext* context, gpointer self) {
  auto* prompts = static_cast<PermissionPrompts*>(self);
  auto origins = [&](PermissionAnswer answer) {
    GList* list = nullptr;
    for (const auto& origin : prompts->store_->origins("notifications", answer)) {
      list = g_list_prepend(list, webkit_security_origin_new_for_uri(origin.c_str()));
    }
    return list;
  };
  GList* allowed = origins(PermissionAnswer::allow);
  GList* blocked = origins(PermissionAnswer::block);
  webkit_web_context_initialize_notification_permissions(context, allowed, blocked);
  g_list_free_full(allowed,
                   [](gpointer origin) { webkit_security_origin_unref(static_cast<WebKitSecurityOrigin*>(origin)); });
  g_list_free_full(blocked,
                   [](gpointer origin) { webkit_security_origin_unref(static_cast<WebKitSecurityOrigin*>(origin)); });
}

}  // namespace velmor::framework::gtk
