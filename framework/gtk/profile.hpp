#pragma once

// The webview's profile as the product's engine keeps it by default: cookies
// kept in the profile folder, spelling checked in the user's languages, and
// sound allowed to a document once the user has interacted with it.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velmor::framework::gtk {

// The cookie store's file name inside the profile folder.
inline constexpr const char* cookie_file_name = "cookies.sqlite";

// Sets up a context whose website data lives in `data_directory` (empty: the
// engine's default folder, which is left alone).
void apply_profile(WebKitWebContext* context, const std::filesystem::path& data_directory);

// A new (floating) view with what the profile gives every document of it.
WebKitWebView* new_profiled_view(WebKitWebContext* context, WebKitUserContentManager* content);

// Spell-checker language codes ("en_US") from the locale's language names, as
// GLib lists them ("en_US.UTF-8", "en_US", "en", "C"), in order, once each.
std::vector<std::string> spelling_candidates(const char* const* language_names);

}  // namespace velmor::framework::gtk
