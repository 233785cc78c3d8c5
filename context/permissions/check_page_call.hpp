#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "context/permissions/access_control.hpp"
#include "lib/core/error.hpp"
#include "lib/url/url.hpp"

namespace velmor::permissions {

// Content the application serves itself: a page whose origin is http or
// https (any port) on the framework's own local host name, under which it
// would serve built-in assets, or on the name of a custom URI scheme that the
// application registered with the framework followed by ".localhost". This
// application registers none. Every other origin is remote; the framework's
// bridge scheme is no page's origin.
inline constexpr std::string_view local_content_host = "velmor.localhost";

bool is_local_content(const url::Url& origin, std::span<const std::string_view> custom_schemes = {});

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
