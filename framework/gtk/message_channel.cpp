// The message channel: the relay's messages (reports of user input and
// activation, admission of a call, and calls the endpoint could not carry)
// and their answers.

#include <vector>

#include "framework/gtk/engine_internal.hpp"
#include "framework/gtk/page_call_text.hpp"

namespace velmor::framework::gtk {

namespace {
// The text of a JSC string as UTF-8 (the one copy the engine's API makes).
glib::Bytes text_of(JSCValue* array, guint index) {
  glib::Object<JSCValue> item(jsc_value_object_get_property_at_index(array, index));
  return glib::Bytes(item && jsc_value_is_string(item.get()) ? jsc_value_to_string_as_bytes(item.get()) : nullptr);
}

std::string_view view_of(const glib::Bytes& text) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(text.get(), &size));
  return {data ? data : "", size};
}

// A page call: [head, body, frame address, frame origin, mark], the last three
// added by the relay from its own world. The body's text is handed on unread.
bool read_call(JSCValue* value, IncomingCall& call, std::string& mark, gsize& body_size) {
  if (!jsc_value_is_array(value)) return false;
  glib::Bytes head_text = text_of(value, 0);
  glib::Bytes url = text_of(value, 2);
  glib::Bytes origin = text_of(value, 3);
  glib::Bytes marked = text_of(value, 4);
  if (!head_text || !url || !origin || !marked) return false;
  std::string kind;
  const bool ok = read_head(view_of(head_text), call, kind);
  call.frame_url = std::string(view_of(url));
  call.frame_origin = std::string(view_of(origin));
  mark = std::string(view_of(marked));
  if (!ok) return false;
  glib::Bytes body = text_of(value, 1);
  if (!body) return false;
  const std::string_view text = view_of(body);
  body_size = text.size();
  take_body(call, kind, std::shared_ptr<GBytes>(std::move(body)), text);
  return true;
}
}  // namespace

namespace {
// The answer to one message of the relay. Should nobody give it, the page's
// call is refused as closed when the last holder lets go.
class MessageAnswer {
 public:
  MessageAnswer(JSCContext* js, WebKitScriptMessageReply* reply)
      : js_(glib::add_ref(js)), reply_(glib::add_boxed_ref<webkit_script_message_reply_get_type>(reply)) {}
  MessageAnswer(const MessageAnswer&) = delete;
  MessageAnswer& operator=(const MessageAnswer&) = delete;
  ~MessageAnswer() { send(false, refusal_json(window_closed_text)); }

  void send(bool ok, const std::string& text) {
    if (!reply_) return;
    MessageReply reply = std::move(reply_);
    glib::Object<JSCContext> js = std::move(js_);
    glib::Object<JSCValue> answer(
        jsc_value_new_array(js.get(), G_TYPE_BOOLEAN, ok ? TRUE : FALSE, G_TYPE_STRING, text.c_str(), G_TYPE_NONE));
    webkit_script_message_reply_return_value(reply.get(), answer.get());
  }

 private:
  glib::Object<JSCContext> js_;
  MessageReply reply_;
};
}  // namespace

gboolean WebviewWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                          gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  auto answer = std::make_shared<MessageAnswer>(jsc_value_get_context(value), reply);
  Send send = [answer](bool ok, std::string text) { answer->send(ok, text); };

  if (jsc_value_is_string(value)) {
    glib::Text raw(jsc_value_to_string(value));
    auto envelope = nlohmann::json::parse(raw.get(), nullptr, false);
    if (envelope.is_object() && envelope.value("activation", nlohmann::json()).is_string()) {
      window->navigation_.activating(envelope["activation"].get<std::string>());
      send(true, "null");
      return TRUE;
    }
    if (envelope.is_object() && envelope.value("input", nlohmann::json()).is_string()) {
      window->user_input(envelope);
      send(true, "null");
      return TRUE;
    }
    if (envelope.is_object() && envelope.value("reached", nlohmann::json()).is_string()) {
      if (!own_origin(envelope["reached"].get<std::string>(), window->own_host_)) {
        window->activations_.reached_stranger(ActivationClock::now());
      }
      send(true, "null");
      return TRUE;
    }
    if (envelope.is_object() && envelope.value("admit", nlohmann::json()).is_string()) {
      window->admit(envelope, send);
      return TRUE;
    }
  }
  IncomingCall call;
  std::string mark;
  // A call that reached the endpoint already is not run again, whatever became
  // of its request.
  gsize body_size = 0;
  if (!read_call(value, call, mark, body_size)) {
    send(false, refusal_json(malformed_call_text));
    return TRUE;
  }
  send = collecting_after(std::move(send), window->webview(), body_size);
  if (auto outcome = window->taken(mark)) {
    if (outcome->answered) {
      outcome->give(send);
    } else {
      outcome->waiting.push_back(send);
    }
    return TRUE;
  }
  window->engine_.guarded([&] {
    auto dispatch = window->host_.page_call;
    if (dispatch) {
      dispatch(std::move(call), send);
    } else {
      send(false, refusal_json(window_closed_text));
    }
  });
  return TRUE;
}

void WebviewWindow::user_input(const nlohmann::json& report) {
  if (popups_.input_elsewhere()) return;
  std::vector<std::string> origins{report["input"].get<std::string>()};
  if (auto ancestors = report.find("ancestors"); ancestors != report.end() && ancestors->is_array()) {
    for (const auto& origin : *ancestors) {
      if (origin.is_string()) origins.push_back(origin.get<std::string>());
    }
  }
  activations_.record(std::move(origins), ActivationClock::now());
}

void WebviewWindow::admit(const nlohmann::json& report, const Send& send) {
  IncomingCall head;
  std::string kind;
  const auto url = report.value("url", nlohmann::json());
  const auto origin = report.value("origin", nlohmann::json());
  if (!url.is_string() || !origin.is_string() || !read_head(report["admit"].get<std::string>(), head, kind)) {
    send(false, refusal_json(malformed_call_text));
    return;
  }
  head.frame_url = url.get<std::string>();
  head.frame_origin = origin.get<std::string>();
  auto refusal_of = host_.page_call_refusal;
  std::optional<std::string> refusal = refusal_json(window_closed_text);
  if (refusal_of) refusal = engine_.guarded([&] { return refusal_of(head); });
  if (!refusal && engine_.stopping()) refusal = refusal_json(window_closed_text);
  send(!refusal, refusal ? *refusal : "null");
}

}  // namespace velmor::framework::gtk
