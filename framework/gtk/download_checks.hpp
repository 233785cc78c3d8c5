#pragma once

// What the webview saves instead of showing, and when a download it reports
// as completed came short.

#include <webkit2/webkit2.h>

namespace velmor::framework::gtk {

// What the product's webview saves instead of showing: a response it cannot
// display, unless it is an error or carries no content.
bool downloads_instead(WebKitResponsePolicyDecision* decision);

// The webview reports a body cut off before its announced length as
// completed; it is an interrupted download, as in the product's engine. An
// encoded body's announced length is not that of the bytes written.
bool cut_short(WebKitDownload* download);

}  // namespace velmor::framework::gtk
