// The endpoint: page calls taken as requests to the bridge scheme, their
// bodies read off the UI thread, and their answers.

#include <cstdlib>

#include "framework/gtk/bridge_secret.hpp"
#include "framework/gtk/engine_internal.hpp"
#include "framework/gtk/page_call_text.hpp"

namespace velmor::framework::gtk {

namespace {
constexpr std::string_view endpoint_refused_text = "the request was refused";

// The one answer of a request to the endpoint, given when nobody else gives it.
class EndpointAnswer {
 public:
  EndpointAnswer(WebKitURISchemeRequest* request, std::string allowed_origin)
      : request_(glib::add_ref(request)), allowed_origin_(std::move(allowed_origin)) {}
  EndpointAnswer(const EndpointAnswer&) = delete;
  EndpointAnswer& operator=(const EndpointAnswer&) = delete;
  ~EndpointAnswer() { finish(false, refusal_json(window_closed_text)); }

  void finish(bool ok, std::string text) { finish(ok ? answer_ok : answer_failed, std::move(text)); }
  void finish(guint status, std::string text) {
    if (!request_) return;
    glib::Object<WebKitURISchemeRequest> request = std::move(request_);
    if (outcome_) std::exchange(outcome_, nullptr)->answer(status == answer_ok, text);
    const gsize size = text.size();
    auto* held = new std::string(std::move(text));
    glib::Bytes bytes(g_bytes_new_with_free_func(
        held->data(), size, [](gpointer data) { delete static_cast<std::string*>(data); }, held));
    glib::Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    glib::Object<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), "application/json; charset=utf-8");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", allowed_origin_.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request.get(), response.get());
  }

  void track(std::shared_ptr<Outcome> outcome) { outcome_ = std::move(outcome); }

 private:
  glib::Object<WebKitURISchemeRequest> request_;
  std::string allowed_origin_;
  std::shared_ptr<Outcome> outcome_;
};
// A query parameter's decoded text, if it is there.
std::optional<std::string> parameter(GHashTable* parameters, const char* name) {
  const auto* value = parameters ? static_cast<const char*>(g_hash_table_lookup(parameters, name)) : nullptr;
  if (!value) return std::nullopt;
  return std::string(value);
}

constexpr gsize first_read = 64 * 1024;
constexpr gsize most_read = 8 * 1024 * 1024;
}  // namespace

// A call on its way in through the endpoint. Its body is copied out of the
// engine's stream on a GIO worker thread: a big body is hundreds of megabytes
// of fresh memory, and touching it on the UI thread stops the window. While
// the worker runs, the UI thread touches nothing here but `window`.
struct EndpointCall {
  GtkEngine* engine = nullptr;
  WebviewWindow* window = nullptr;  // null once the window is gone
  std::shared_ptr<EndpointAnswer> answer;
  IncomingCall call;
  std::string kind;
  glib::Object<GInputStream> body;
  glib::Object<GCancellable> cancellable{g_cancellable_new()};
  char* data = nullptr;  // malloc'd, grown in place
  gsize size = 0;
  gsize capacity = 0;
  bool out_of_memory = false;

  ~EndpointCall() { std::free(data); }

  static void read_all(GTask* task, gpointer, gpointer self, GCancellable* cancellable);
  static void on_read(GObject* source, GAsyncResult* result, gpointer self);

  // The task holds the call while the worker reads, and hands it back to
  // `on_read`, which lets go of it on the UI thread.
  static void start_reading(std::unique_ptr<EndpointCall> call) {
    EndpointCall* reading = call.get();
    glib::Object<GTask> task(g_task_new(nullptr, reading->cancellable.get(), on_read, call.release()));
    g_task_set_task_data(task.get(), reading, nullptr);
    g_task_run_in_thread(task.get(), read_all);
  }

  void deliver() {
    body.reset();
    WebviewWindow* to = std::exchange(window, nullptr);
    to->read(this);
    std::shared_ptr<const void> owner(std::exchange(data, nullptr),
                                      [](const void* bytes) { std::free(const_cast<void*>(bytes)); });
    take_body(call, kind, owner, std::string_view(static_cast<const char*>(owner.get()), size));
    owner.reset();
    std::shared_ptr<EndpointAnswer> reply = std::move(answer);
    engine->guarded([&] {
      auto dispatch = to->host().page_call;
      if (!dispatch) return;
      dispatch(std::move(call),
               collecting_after([reply](bool ok, std::string text) { reply->finish(ok, std::move(text)); },
                                to->webview(), size));
    });
  }
};

void EndpointCall::read_all(GTask* task, gpointer, gpointer self, GCancellable* cancellable) {
  auto* call = static_cast<EndpointCall*>(self);
  for (;;) {
    if (call->capacity - call->size < first_read) {
      const gsize wanted = std::max(call->capacity * 2, call->size + first_read);
      void* grown = std::realloc(call->data, wanted);
      if (!grown) {
        call->out_of_memory = true;
        g_task_return_boolean(task, FALSE);
        return;
      }
      call->data = static_cast<char*>(grown);
      call->capacity = wanted;
    }
    glib::ErrorPtr error;
    const gssize count = g_input_stream_read(call->body.get(), call->data + call->size,
                                             std::min(call->capacity - call->size, most_read), cancellable,
                                             glib::out(error));
    if (count < 0) {
      g_task_return_error(task, error.release());
      return;
    }
    if (count == 0) {
      g_task_return_boolean(task, TRUE);
      return;
    }
    call->size += static_cast<gsize>(count);
  }
}

void EndpointCall::on_read(GObject*, GAsyncResult* result, gpointer self) {
  std::unique_ptr<EndpointCall> call(static_cast<EndpointCall*>(self));
  glib::ErrorPtr error;
  const bool whole = g_task_propagate_boolean(G_TASK(result), glib::out(error));
  if (call->out_of_memory) {
    GtkEngine* engine = call->engine;
    call.reset();
    engine->guarded([] { velmor::panic("out of memory while reading a page call"); });
    return;
  }
  if (whole && call->window) {
    call->deliver();
  } else if (call->window) {
    call->window->read(call.get());
    call->answer->finish(false, refusal_json(malformed_call_text));
  }
  // Without its window the call is answered as closed when it goes.
}

void WebviewWindow::abandon_reads() {
  for (EndpointCall* call : reading_) {
    call->window = nullptr;
    g_cancellable_cancel(call->cancellable.get());
  }
  reading_.clear();
}

// Takes a call only from a known web view, by POST, with the secret; the head,
// the frame's address and origin come in the address, the body as the request
// body. Anything else is refused before its body is read.
void GtkEngine::on_endpoint_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* engine = static_cast<GtkEngine*>(self);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  auto answer = std::make_shared<EndpointAnswer>(request, origin_header ? origin_header : "*");
  auto refuse = [&] { answer->finish(guint{403}, refusal_json(endpoint_refused_text)); };

  auto view = engine->views_.find(webkit_uri_scheme_request_get_web_view(request));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (view == engine->views_.end() || !method || std::string_view(method) != "POST" ||
      !holds_secret(headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr, engine->secret_)) {
    refuse();
    return;
  }
  WebviewWindow* window = view->second;
  glib::Uri address(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED_QUERY, nullptr));
  const char* query = address ? g_uri_get_query(address.get()) : nullptr;
  glib::HashTable parameters(query ? g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr) : nullptr);
  auto head = parameter(parameters.get(), "head");
  auto url = parameter(parameters.get(), "url");
  auto origin = parameter(parameters.get(), "origin");
  auto mark = parameter(parameters.get(), "mark");

  auto call = std::make_unique<EndpointCall>();
  call->engine = engine;
  call->answer = std::move(answer);
  if (!head || !url || !origin || !mark || !read_head(*head, call->call, call->kind)) {
    call->answer->finish(false, refusal_json(malformed_call_text));
    return;
  }
  call->call.frame_url = std::move(*url);
  call->call.frame_origin = std::move(*origin);
  auto outcome = std::make_shared<Outcome>();
  call->answer->track(outcome);
  window->took(std::move(*mark), std::move(outcome));
  call->body.reset(webkit_uri_scheme_request_get_http_body(request));
  if (!call->body) {
    call->window = window;
    call->deliver();
    return;
  }
  if (const goffset announced = headers ? soup_message_headers_get_content_length(headers) : 0; announced > 0) {
    call->capacity = static_cast<gsize>(announced) + 1;
    call->data = static_cast<char*>(std::malloc(call->capacity));
    if (!call->data) velmor::panic("out of memory while reading a page call");
  }
  call->window = window;
  window->reading(call.get());
  EndpointCall::start_reading(std::move(call));
}


}  // namespace velmor::framework::gtk
