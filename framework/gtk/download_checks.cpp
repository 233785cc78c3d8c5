// Whether a response is saved instead of shown, and whether a download came short.

#include "framework/gtk/download_checks.hpp"

namespace velmor::framework::gtk {

bool downloads_instead(WebKitResponsePolicyDecision* decision) {
  if (webkit_response_policy_decision_is_mime_type_supported(decision)) return false;
  guint status = webkit_uri_response_get_status_code(webkit_response_policy_decision_get_response(decision));
  return status == 0 || (status >= 200 && status < 300 && status != 204 && status != 205);
}

bool cut_short(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return false;
  const guint64 announced = webkit_uri_response_get_content_length(response);
  if (announced == 0 || announced == G_MAXUINT64) return false;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  if (encoding && g_ascii_strcasecmp(encoding, "identity") != 0) return false;
  return webkit_download_get_received_data_length(download) != announced;
}

}  // namespace velmor::framework::gtk
