// Navigation: the policy and load signals of a window's webview, read into
// what `NavigationJudge` decides on, and its verdicts carried out.

#include "framework/gtk/download_checks.hpp"
#include "framework/gtk/engine_internal.hpp"
#include "lib/url/url.hpp"
#include "platform/desktop.hpp"

namespace velmor::framework::gtk {

namespace {
// Addresses that the webview loads itself produce a response; the others
// (mailto:, tel:, schemes of other programs) never do.
bool loads_itself(const char* uri) {
  if (!uri) return false;
  std::string_view text(uri);
  for (std::string_view scheme : {"http:", "https:", "about:", "data:", "blob:", "file:"}) {
    if (text.size() >= scheme.size() && g_ascii_strncasecmp(uri, scheme.data(), scheme.size()) == 0) return true;
  }
  return false;
}

// At a server redirect of the main frame the webview already reports the new
// hop as its address; a frame's redirect leaves it on the main document.
bool main_frame_redirect(WebKitWebView* view, WebKitNavigationAction* action, const std::string& address) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
    const char* destination = soup_message_headers_get_one(headers, "Sec-Fetch-Dest");
    if (destination && g_ascii_strcasecmp(destination, "document") != 0) return false;
  }
  const char* current = webkit_web_view_get_uri(view);
  return current && without_fragment(current) == without_fragment(address);
}

bool same_document(WebKitWebView* view, const std::string& address) {
  const char* current = webkit_web_view_get_uri(view);
  return current && address.find('#') != std::string::npos && without_fragment(current) == without_fragment(address);
}

}  // namespace


gboolean WebviewWindow::on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri, GError* error,
                                       gpointer self) {
  // Cancelled loads (a refused navigation, a download) show nothing.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD)) {
    return FALSE;
  }
  // A document that has come, even in part, stays as it is, and not the
  // engine's error page either: what the user has been shown is not taken
  // away, and the page scripts that run in it (the offline retry screen's look
  // at it among them) decide about it as about any other.
  if (event == WEBKIT_LOAD_COMMITTED) return TRUE;
  auto* window = static_cast<WebviewWindow*>(self);
  std::string address = failing_uri ? failing_uri : "";
  switch (window->navigation_.failed(address, loads_itself(failing_uri))) {
    case Verdict::Proceed: break;
    case Verdict::Refuse: return TRUE;
    case Verdict::HandOver: window->hand_to_system(address); return TRUE;
  }
  // No document came: an empty one at the failed address, as a page that
  // never came, instead of the engine's error page, so that the page scripts
  // run there and the retry screen replaces it.
  webkit_web_view_load_html(view, empty_document, failing_uri);
  return TRUE;
}

void WebviewWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  if (event == WEBKIT_LOAD_STARTED) {
    window->navigation_.started();
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    window->navigation_.committed();
  } else if (event == WEBKIT_LOAD_REDIRECTED) {
    const char* uri = webkit_web_view_get_uri(view);
    if (window->navigation_.redirected(uri ? uri : "") != Verdict::Proceed) webkit_web_view_stop_loading(view);
  }
}


bool WebviewWindow::ask(const std::string& address, bool may_hand_off) {
  const bool allow = engine_.guarded([&]() -> bool {
    auto starting = host_.navigation_starting;
    return !starting || starting(address, may_hand_off);
  });
  return allow && !engine_.stopping();
}

gboolean WebviewWindow::carry_out(Verdict verdict, WebKitPolicyDecision* decision, const std::string& address) {
  if (verdict == Verdict::Proceed) return FALSE;
  if (verdict == Verdict::HandOver) hand_to_system(address);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// As the product's webview does for an address that stays but that it cannot
// show: the system's handler for its scheme gets it; whether one exists is not
// the window's concern.
void WebviewWindow::hand_to_system(const std::string& address) {
  auto parsed = url::parse(address);
  (void)platform::open_with_default_handler(parsed ? parsed->href() : address);
}

std::optional<std::string> referrer_origin(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
  const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  if (!referrer || !*referrer) return std::nullopt;
  return origin_of(referrer);
}

gboolean WebviewWindow::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    NavigationAction read;
    read.address = uri ? uri : "";
    read.redirect = webkit_navigation_action_is_redirect(action) != FALSE;
    if (read.redirect) {
      read.main_frame_redirect = main_frame_redirect(view, action, read.address);
      // The webview still reports the navigation's first address as its resource.
      WebKitWebResource* first = webkit_web_view_get_main_resource(view);
      if (const char* first_uri = first ? webkit_web_resource_get_uri(first) : nullptr) read.first_address = first_uri;
    }
    const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
    read.link_or_form = kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED;
    read.loads_itself = loads_itself(uri);
    read.same_document = same_document(view, read.address);
    read.initiation.gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
    read.initiation.origin = referrer_origin(action);
    return window->carry_out(window->navigation_.action(read), decision, read.address);
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    std::string address = uri ? uri : "";
    if (window->carry_out(window->navigation_.response(address), decision, address)) return TRUE;
  }
  const bool shown = webkit_response_policy_decision_is_mime_type_supported(response) != FALSE;
  if (downloads_instead(shown,
                        webkit_uri_response_get_status_code(webkit_response_policy_decision_get_response(response)))) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  return FALSE;  // the engine's own handling goes on (show, or download)
}

}  // namespace velmor::framework::gtk
