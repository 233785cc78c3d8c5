// The webview's profile: the cookie store on disk, spell checking and the
// sound policy, set where the engine makes a context and a view.

#include "framework/gtk/profile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include <glib/gstdio.h>

#include "framework/gtk/engine_internal.hpp"

namespace velmor::framework::gtk {

namespace {

// The folder and the file hold the user's sign-in: nobody else may read them.
// SQLite gives its journal the database file's mode.
void prepare_private_file(const std::filesystem::path& folder, const std::filesystem::path& file) {
  g_mkdir_with_parents(folder.c_str(), 0700);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0) ::fchmod(fd, info.st_mode & 0700);
  ::close(fd);
}

void enable_spell_checking(WebKitWebContext* context) {
  std::vector<std::string> wanted = spelling_candidates(g_get_language_names());
  std::vector<const char*> list;
  for (const auto& code : wanted) list.push_back(code.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, list.data());
  // The engine keeps only the languages it has a dictionary for.
  const char* const* loaded = webkit_web_context_get_spell_checking_languages(context);
  if (loaded == nullptr || loaded[0] == nullptr) {
    const char* const english[] = {"en_US", nullptr};
    webkit_web_context_set_spell_checking_languages(context, english);
  }
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

// The module that keeps frames of other origins quiet until they are clicked.
bool sound_gate_loaded() { return web_process_module_folder().has_value(); }

// Nothing is heard before the user's first click or key in the view: no
// document can have been interacted with before it, and the gate does not
// reach every way of starting sound (an element outside its document that
// starts itself).
gboolean on_first_input(GtkWidget* widget, GdkEvent*, gpointer) {
  webkit_web_view_set_is_muted(WEBKIT_WEB_VIEW(widget), FALSE);
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&on_first_input), nullptr);
  return FALSE;
}

}  // namespace

std::vector<std::string> spelling_candidates(const char* const* language_names) {
  std::vector<std::string> out;
  for (const char* const* name = language_names; name != nullptr && *name != nullptr; ++name) {
    std::string_view text(*name);
    text = text.substr(0, text.find_first_of(".@"));
    if (text.empty() || text == "C" || text == "POSIX") continue;
    std::string code(text);
    if (std::find(out.begin(), out.end(), code) == out.end()) out.push_back(std::move(code));
  }
  return out;
}

void apply_profile(WebKitWebContext* context, const std::filesystem::path& data_directory) {
  if (!data_directory.empty()) {
    std::filesystem::path cookies = data_directory / cookie_file_name;
    prepare_private_file(data_directory, cookies);
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
    // Session cookies stay in memory: the store writes only those that expire.
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  enable_spell_checking(context);
}

WebKitWebView* new_profiled_view(WebKitWebContext* context, WebKitUserContentManager* content) {
  // Once a document has had the user's interaction it may sound for as long as
  // it lives, however late the page starts it; the engine times the gesture
  // out, so its own rule is lifted and the module's gate decides instead.
  // Without the module nothing lifts it: no document gets more than the
  // engine's default.
  if (!sound_gate_loaded()) {
    return WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  }
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW,
                                                                              nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "website-policies", policies, nullptr));
  g_object_unref(policies);
  // Views a page opens share these settings but not the policy: for them the
  // engine's own carrying of an interaction to every later gesture check of
  // the page is the most there is.
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string_view(webkit_feature_get_identifier(feature)) == "MediaUserGestureInheritsFromDocument") {
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
  }
  webkit_feature_list_unref(features);
  webkit_web_view_set_is_muted(view, TRUE);
  for (const char* input : {"button-press-event", "key-press-event", "touch-event"}) {
    g_signal_connect(view, input, G_CALLBACK(on_first_input), nullptr);
  }
  return view;
}

}  // namespace velmor::framework::gtk
