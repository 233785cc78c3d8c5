/*
 * Performs the updater's HTTP GET requests with libcurl and streams each body to the caller's
 * handler. fetch checks the address, adds default User-Agent and Accept headers, picks a proxy
 * from the environment, sets TLS checks through the replaceable curl_calls, and runs one blocking
 * transfer. on_header and on_body share a Transfer record. It gathers the last response's headers,
 * gives the head to the handler once before the first body bytes, and keeps the body within the
 * byte limit. reason_phrase and announced_length help callers with status text and the
 * Content-Length value.
 */
#include "components/updater/http_client.hpp"

#include <curl/curl.h>

#include <charconv>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "components/updater/curl_calls.hpp"
#include "lib/core/ascii.hpp"
#include "lib/core/try.hpp"
#include "platform/environment.hpp"
#include "platform/path_text.hpp"

namespace velmor::updater {

// A process-wide static, so a test's replacement holds for every later request until it is put
// back.
CurlCalls& curl_calls() {
  static CurlCalls calls;
  return calls;
}

namespace {

void ensure_curl() {
  // The static initialiser runs curl_global_init once, even with concurrent first calls; its
  // result is not checked.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)code;
}

// Removes spaces and tabs at both ends, and also CR and LF at the end, since curl passes each
// header line with its line ending.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Shared by both callbacks through curl's user pointer. It lives on fetch's stack, which covers
// the whole of curl_easy_perform.
struct Transfer {
  const BodyHandler* handler = nullptr;
  CURL* curl = nullptr;
  std::uint64_t max_body = 0;
  std::uint64_t received = 0;
  ResponseHead head;
  bool head_delivered = false;
  bool stopped = false;  // the caller chose not to read the body
  bool too_large = false;
  bool head_complete = false;  // the blank line after the last response's headers came

  // The status is read from curl at delivery time, so it belongs to the response whose body is
  // arriving. A missing on_head means read the body. A false return sets stopped, which fetch
  // later treats as success.
  bool deliver_head() {
    head_delivered = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    const bool read_body = handler->on_head ? handler->on_head(head) : true;
    if (!read_body) stopped = true;
    return read_body;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  // A status line starts a new response; after a redirect, the headers gathered so far belong to
  // the earlier response.
  if (line.starts_with("HTTP/")) {
    // Each response of a redirect chain starts over; only the last one counts.
    t->head.headers.clear();
    t->head_complete = false;
    return n;
  }
  // The blank line ends a head; head_complete lets a failed transfer still report the status.
  if (line == "\r\n" || line == "\n") {
    t->head_complete = true;
    return n;
  }
  const std::size_t colon = line.find(':');
  // Any other line without a colon is skipped.
  if (colon == std::string_view::npos) return n;
  // For example, "Content-Length:  42\r\n" is stored as the pair ("Content-Length", "42").
  t->head.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // The head goes out with the first body bytes, and a handler that declines makes this return 0,
  // which aborts the transfer with a write error.
  if (!t->head_delivered && !t->deliver_head()) return 0;
  if (t->stopped) return 0;
  t->received += n;
  // The count is updated before delivery, so a chunk that crosses the limit is never passed on.
  // With a limit of 100, chunks of 60 and 40 pass, and one more byte fails.
  if (t->received > t->max_body) {
    t->too_large = true;
    return 0;
  }
  if (t->handler->on_chunk) t->handler->on_chunk(std::span(reinterpret_cast<const std::uint8_t*>(data), n));
  return n;
}

// unique_ptr deleters for curl's easy handle, header list and URL handle, freed on every return
// path of fetch.
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Scheme and host of an address, or an error before anything is sent.
Result<std::string> request_scheme(const std::string& url) {
  // Parses with libcurl's URL parser and reports a bad address before any connection is made.
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return fail("out of memory");
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return fail(fmt::format("invalid request address `{}`", url));
  }
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0);
  // The host must be present and non-empty.
  const bool has_host = curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
  std::string s = scheme ? ascii_lower(scheme) : std::string();
  curl_free(scheme);
  curl_free(host);
  if (s != "http" && s != "https") return fail(fmt::format("unsupported scheme in request address `{}`", url));
  if (!has_host) return fail(fmt::format("request address `{}` has no host", url));
  return s;
}

}  // namespace

std::optional<std::string> process_env(std::string_view name) { return platform::environment_variable(name); }

// The upper-case name is tried first, then the lower-case one. An empty value counts as unset, so
// an empty HTTPS_PROXY falls through to https_proxy.
std::optional<std::string> proxy_variable(const EnvLookup& env, std::string_view upper_name) {
  if (auto v = env(upper_name); v && !v->empty()) return v;
  if (auto v = env(ascii_lower(upper_name)); v && !v->empty()) return v;
  return std::nullopt;
}

// The scheme's own variable wins over ALL_PROXY. For an https request with HTTPS_PROXY unset and
// ALL_PROXY set, the proxy comes from ALL_PROXY. NO_PROXY is read in every case.
ProxyChoice choose_proxy(const EnvLookup& env, std::string_view scheme) {
  ProxyChoice out;
  std::optional<std::string> proxy = proxy_variable(env, scheme == "https" ? "HTTPS_PROXY" : "HTTP_PROXY");
  if (!proxy) proxy = proxy_variable(env, "ALL_PROXY");
  if (proxy) out.proxy = *proxy;
  if (auto no = proxy_variable(env, "NO_PROXY")) out.no_proxy = *no;
  return out;
}

Result<ResponseHead> fetch(const Request& request, const ClientOptions& options, const BodyHandler& handler) {
  ensure_curl();
  VELMOR_TRY(scheme, request_scheme(request.url));

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("failed to create the HTTP client");
  CURL* c = curl.get();

  // A copy, so the caller's request stays as it was. The defaults are added only when no header of
  // that name exists in any letter case.
  Headers headers = request.headers;
  if (!find_header(headers, "User-Agent")) headers.emplace_back("User-Agent", std::string(user_agent));
  if (!find_header(headers, "Accept")) headers.emplace_back("Accept", "*/*");
  curl_slist* raw_list = nullptr;
  for (const auto& [name, value] : headers) {
    // A header with an empty value is written as "Name;", libcurl's form for sending an empty
    // header.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(raw_list, line.c_str());
    // A failed append returns null and leaves the old list, which must be freed here because it is
    // not yet owned by `list`.
    if (!next) {
      curl_slist_free_all(raw_list);
      return fail("out of memory");
    }
    raw_list = next;
  }
  // The list must outlive curl_easy_perform, because CURLOPT_HTTPHEADER keeps the pointer; it is
  // freed on return.
  std::unique_ptr<curl_slist, SlistDeleter> list(raw_list);

  const ProxyChoice proxy = choose_proxy(options.env, scheme);
  // Zeroed so that an empty first character means curl wrote no message.
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  transfer.handler = &handler;
  transfer.curl = c;
  transfer.max_body = options.max_body_bytes;

  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Only http and https may be used, for the first request and for redirects.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are held to https only when the request asks for it and starts on https. A plain
  // http request may redirect to either scheme.
  const bool https_only = request.https_only_redirects && scheme == "https";
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https_only ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_SSL_ENABLE_ALPN, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  // Redirects are followed up to a limit of 10. Past that, the transfer fails and gives no head.
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Routed through curl_calls so a test can record the certificate settings instead of applying
  // them.
  curl_calls().set_tls_option(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_calls().set_tls_option(c, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
  // Schannel fails the handshake when the revocation servers cannot be
  // reached (no network path to them, a TLS-inspecting company proxy); a
  // certificate that is known to be revoked still fails.
  curl_calls().set_tls_option(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
  // curl takes a narrow name; on Windows path::c_str() is UTF-16.
  const std::string ca_bundle = options.ca_bundle ? platform::utf8_of_path(*options.ca_bundle) : std::string();
  // ca_bundle stays alive until fetch returns, after the transfer that uses it.
  if (options.ca_bundle) curl_easy_setopt(c, CURLOPT_CAINFO, ca_bundle.c_str());
  // Set even when empty, so curl does not read the variables by its own rules.
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.proxy.c_str());
  if (!proxy.no_proxy.empty()) curl_easy_setopt(c, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
  // Compressed bodies are passed on as they arrive, so the byte limit counts the bytes received,
  // not a decoded size.
  curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  // The transfer aborts when it moves under 1 byte per second for stall_time's count taken as
  // seconds.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_time.count()));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = curl_easy_perform(c);
  // A handler that declined the body shows up as a write error, and the head it saw is returned as
  // the result.
  if (code == CURLE_WRITE_ERROR && transfer.stopped) return transfer.head;
  // Checked before the curl code, which is also a write error in this case, so the limit message
  // wins.
  if (transfer.too_large) {
    return fail(fmt::format("response body is larger than the limit of {} bytes", options.max_body_bytes));
  }
  if (code != CURLE_OK) {
    // A whole head that arrived before the body failed still tells the caller its
    // status. A redirect (at the limit, or to a place that fails) is no response.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // A 500 whose body then breaks off still reaches on_head, but fetch returns an error. A 302
    // left at the redirect limit gives no head.
    if (!transfer.head_delivered && transfer.head_complete && status != 0 && (status < 300 || status > 399)) {
      transfer.deliver_head();
    }
    // curl's own message for this transfer is preferred to the generic text for the code.
    std::string detail = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    long redirects = 0;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &redirects);
    // Such a failure after at least one redirect under the https-only rule is reported as a
    // refused downgrade.
    if (https_only && code == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0) {
      detail = "redirect from https to a plain address refused (" + detail + ")";
    }
    return fail(fmt::format("error sending request for url ({}): {}", request.url, detail));
  }
  // A response with no body never calls on_body, so a 204, for example, gets its head delivered
  // here.
  if (!transfer.head_delivered) transfer.deliver_head();
  return transfer.head;
}

// The standard reason phrase for a status, or "<unknown status code>" for any other value.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

// Only tab and visible ASCII are accepted, one leading '+' is allowed, and the digits must fill
// the rest. "42" and "+42" give 42, while "4 2", "-1", an empty value or a number past 64 bits
// give nothing.
std::optional<std::uint64_t> announced_length(const Headers& headers) {
  const auto value = find_header(headers, "Content-Length");
  if (!value) return std::nullopt;
  for (const char ch : *value) {
    const auto u = static_cast<unsigned char>(ch);
    if (!(u == '\t' || (u >= 0x21 && u <= 0x7E))) return std::nullopt;
  }
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t out = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return out;
}

}  // namespace velmor::updater
