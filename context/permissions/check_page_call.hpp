#pragma once

#include <string_view>
#include <vector>

#include "context/permissions/access_control.hpp"
#include "lib/core/error.hpp"
#include "lib/url/url.hpp"

namespace velmor::permissions {

// Content the application serves itself. On WebKitGTK the framework serves its
// built-in assets through its own URI scheme, so local content is exactly a page
// whose origin has that scheme and this host (any port): WebKit gives a page of
// a scheme it hands to the application the origin scheme://host[:port], which
// its blob: and srcdoc documents inherit. A web origin on plain http/https is
// never local here: no http server of ours stands behind it.
inline constexpr std::string_view local_content_scheme = "velmor";
inline constexpr std::string_view local_content_host = "localhost";
// "velmor://localhost"
std::string_view local_content_origin();

bool is_local_content(const url::Url& origin);

// The test of one page call: succeeds when some grant of `command_key` fits the
// calling page's origin and labels; otherwise fails with "Command <key> not
// allowed by ACL", the key exactly as sent. `caller_origin` is the origin of
// the calling frame (as its engine knows it, not its address: a blob: or
// about:srcdoc document has the origin of the page that made it), parsed as
// a URL; an opaque origin never reaches this test. Compiles nothing; the
// caller holds the lock over the access-control data for the call.
velmor::Result<void> check_page_call(const AccessControl& acl, std::string_view command_key,
                                     std::string_view webview_label, std::string_view window_label,
                                     const velmor::url::Url& caller_origin);

// The same test, yielding the grants that let the call through, in table order,
// for the command to receive. The copies share the compiled URL patterns with
// the table. Empty when the application's own command from its own content
// goes untested.
velmor::Result<std::vector<OriginRule>> page_call_grants(const AccessControl& acl, std::string_view command_key,
                                                         std::string_view webview_label, std::string_view window_label,
                                                         const velmor::url::Url& caller_origin);

}  // namespace velmor::permissions
