// Downloads: which may start, where each goes, and the report of how it ended.

#include <vector>

#include "framework/gtk/download_checks.hpp"
#include "framework/gtk/download_staging.hpp"
#include "framework/gtk/engine_internal.hpp"
#include "platform/download_staging.hpp"

namespace velmor::framework::gtk {

namespace {

// No response means no announced length to hold the body to.
bool came_short(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return false;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  return cut_short(webkit_uri_response_get_content_length(response),
                   encoding ? std::optional<std::string_view>(encoding) : std::nullopt,
                   webkit_download_get_received_data_length(download));
}

// The window's handler, asked again where a download goes.
AskAgain asking(GtkEngine& engine, WindowHost* host) {
  // engine is captured by reference and host by pointer. Copying download_starting keeps the
  // callback alive through the call; an engine stopping inside the handler voids its answer.
  return [&engine, host](const std::string& url,
                         const std::filesystem::path& taken) -> std::optional<std::filesystem::path> {
    if (!host || !host->download_starting) return std::nullopt;
    auto starting = host->download_starting;
    auto again = engine.guarded([&] { return starting(url, taken); });
    if (engine.stopping()) return std::nullopt;
    return again;
  };
}

// A file URI becomes a local path; one that does not convert is returned as it stands.
std::string path_from_uri(const char* uri) {
  if (!uri) return {};
  glib::Text path(g_filename_from_uri(uri, nullptr, nullptr));
  return path ? path.get() : uri;
}

DownloadState* download_state(WebKitDownload* download) {
  return static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), "velmor-download"));
}

// The state is attached to the download, but its host is refreshed from the window still
// registered for the view. Null here while the raw state exists means the window is gone.
DownloadState* state_of(WebKitDownload* download, const GtkEngine& engine) {
  auto* state = download_state(download);
  if (!state) return nullptr;
  // The webview must still be registered.
  WebviewWindow* window = engine.download_window(webkit_download_get_web_view(download));
  if (!window) return nullptr;
  state->host = &window->host();
  return state;
}
}  // namespace

void GtkEngine::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto* engine = static_cast<GtkEngine*>(self);
  WebKitWebView* view = webkit_download_get_web_view(download);
  WebviewWindow* window = engine->download_window(view);
  // Cancelled here, before its destination is asked for, it writes nothing.
  // Sandboxed frames without allow-downloads the webview stops itself.
  if (!window || !window->may_download(download)) {
    webkit_download_cancel(download);
    return;
  }
  // The state lives on the download object and is deleted with it. downloads_ holds a reference
  // until the download finishes or is abandoned.
  auto* state = new DownloadState{};
  state->host = &window->host();
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  state->url = uri ? uri : "";
  g_object_set_data_full(G_OBJECT(download), "velmor-download", state,
                         [](gpointer data) { delete static_cast<DownloadState*>(data); });
  engine->downloads_.emplace(download, glib::add_ref(download));
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), engine);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), engine);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), engine);
}

// Headers that are absent leave their fields at the DownloadStart defaults.
DownloadStart download_start_of(WebKitDownload* download) {
  DownloadStart start;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  start.address = uri ? uri : "";
  if (SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr) {
    if (const char* referrer = soup_message_headers_get_one(headers, "Referer")) start.referrer = referrer;
    if (const char* destination = soup_message_headers_get_one(headers, "Sec-Fetch-Dest")) {
      start.destination = destination;
    }
    if (const char* site = soup_message_headers_get_one(headers, "Sec-Fetch-Site")) start.site = site;
  }
  return start;
}

bool WebviewWindow::may_download(WebKitDownload* download) {
  // A download from one of the window's popups is judged by the popup list.
  if (webkit_download_get_web_view(download) != webview_.get()) return popups_.may_download(download, own_host_);
  const DownloadStart start = download_start_of(download);
  const DownloadNeed need = download_need(start, own_host_);
  const auto now = ActivationClock::now();
  switch (need.kind) {
    // nothing: always allowed. of_origin: needs an activation by that origin. unknown: falls back
    // to the gesture recorded for the navigation to the download's address.
    case DownloadNeed::Kind::nothing: return true;
    case DownloadNeed::Kind::of_origin: return activations_.of_origin(need.origin, now, true);
    case DownloadNeed::Kind::unknown:
      // Whether WebKit ran the action that led here inside a user gesture.
      return activations_.for_starter(std::nullopt, navigation_.initiation_of(start.address).gesture, now, true);
  }
  return false;
}


// Each path returns TRUE, which stops other handlers of the signal from choosing a destination.
gboolean GtkEngine::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* engine = static_cast<GtkEngine*>(data);
  DownloadState* state = state_of(download, *engine);
  if (!state || !state->host->download_starting) {
    webkit_download_cancel(download);
    return TRUE;
  }
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // The proposal is the user's download folder, or home when there is none, joined with the
  // suggested name or "download"; an empty suggestion and no download folder give home/download.
  std::filesystem::path proposed = std::filesystem::path(folder ? folder : g_get_home_dir()) /
                                   (suggested && *suggested ? suggested : "download");
  auto starting = state->host->download_starting;
  auto destination = engine->guarded([&] { return starting(state->url, proposed); });
  // A refusal marks the download cancelled, so no finished report follows. A reservation that
  // cannot be made marks it failed, so the handler is told.
  if (!destination || engine->stopping()) {
    state->cancelled = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  auto reserved = reservation_at(*destination);
  if (!reserved) {
    state->failed = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  state->destination = *destination;
  state->reserved = *reserved;
  // The webview writes staged_name in a private folder beside the destination, with overwriting
  // turned off.
  auto staging = platform::create_staging_folder(*destination, *reserved);
  glib::Text uri(staging ? g_filename_to_uri((*staging / staged_name).c_str(), nullptr, nullptr) : nullptr);
  if (staging) state->staging = *staging;
  // With a staging folder recorded, settle removes both the folder and the reservation later.
  // Without one, settle returns early, so the reservation is removed here.
  if (!uri) {
    // The reservation goes with the report of the failure.
    if (!staging) platform::remove_reservation(state->destination, state->reserved);
    state->failed = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void GtkEngine::on_download_failed(WebKitDownload* download, GError*, gpointer) {
  // Only flags the failure; settling and the report happen in on_download_finished, which reads
  // this flag.
  if (auto* state = download_state(download)) state->failed = true;
}

void GtkEngine::on_download_finished(WebKitDownload* download, gpointer data) {
  auto* engine = static_cast<GtkEngine*>(data);
  // The raw state is settled even when the window is gone. The report goes only to a window still
  // registered, for a download not cancelled, whose handler is set.
  if (auto* raw = download_state(download); raw && !raw->settled) {
    DownloadState* state = state_of(download, *engine);
    // A body shorter than announced counts as failed, so settle removes the reservation instead of
    // placing the partial file.
    if (!raw->failed && came_short(download)) raw->failed = true;
    settle(*raw, asking(*engine, state ? state->host : nullptr), !raw->failed);
    if (state && !state->cancelled && state->host->download_finished) {
      std::optional<std::filesystem::path> path;
      if (!state->failed) {
        // Without a staging folder the path reported is the webview's own destination, converted
        // from its URI.
        path = state->staging.empty() ? std::filesystem::path(path_from_uri(webkit_download_get_destination(download)))
                                      : state->destination;
      }
      auto finished = state->host->download_finished;
      engine->guarded([&] { finished(state->url, path, !state->failed); });
    }
  }
  // Drops the engine's reference, which may be the download's last.
  engine->downloads_.erase(download);
}

// A null view abandons every download. The keys are copied first, since entries are erased during
// the loop.
void GtkEngine::abandon_downloads(WebKitWebView* view) {
  std::vector<WebKitDownload*> listed;
  for (const auto& entry : downloads_) listed.push_back(entry.first);
  for (WebKitDownload* download : listed) {
    if (view && webkit_download_get_web_view(download) != view) continue;
    if (auto* state = download_state(download)) {
      // Marked cancelled so no finished report follows, then settled as failed, which removes the
      // staging folder and reservation.
      state->cancelled = true;
      settle(*state, nullptr, false);
    }
    auto found = downloads_.find(download);
    if (found == downloads_.end()) continue;
    // The moved reference keeps the download alive through webkit_download_cancel after its entry
    // is erased; the finished handler then finds it settled.
    glib::Object<WebKitDownload> held = std::move(found->second);
    downloads_.erase(found);
    webkit_download_cancel(download);
  }
}


}  // namespace velmor::framework::gtk
