#include "platform/gtk/bridge_transport.h"

#include <charconv>
#include <memory>

#include "bridge/page_calls.h"

namespace qos::platform::gtk {

namespace {

constexpr char kScheme[] = "qbridge";
constexpr char kHandler[] = "quintaraBridge";
constexpr std::string_view kEchoPath = "/__echo";
constexpr char kWindowLabelKey[] = "qos-bridge-window-label";
constexpr char kWebviewLabelKey[] = "qos-bridge-webview-label";

struct Labels {
  std::string window;
  std::string webview;
};

const Labels* labels_of(WebKitWebView* webview) {
  if (webview == nullptr) return nullptr;
  return static_cast<const Labels*>(g_object_get_data(G_OBJECT(webview), kWindowLabelKey));
}

std::uint32_t parse_id(const char* text) {
  std::uint32_t id = 0;
  if (text == nullptr) return 0;
  std::string_view view(text);
  std::from_chars(view.data(), view.data() + view.size(), id);
  return id;
}

bool is_transport_header(std::string_view name) {
  static const bridge::HeaderNameLess less;
  auto same = [&](std::string_view other) { return !less(name, other) && !less(other, name); };
  return same("X-Quintara-Callback") || same("X-Quintara-Error") ||
         same("X-Quintara-Invoke-Key") || same("Content-Type");
}

bridge::Bytes read_all(GInputStream* stream) {
  bridge::Bytes out;
  if (stream == nullptr) return out;
  guint8 chunk[16384];
  for (;;) {
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

bridge::Body body_from(bool is_bytes, bridge::Bytes data) {
  if (is_bytes) return bridge::Body{std::move(data)};
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  Result<Json> json = parse_json(text);
  return bridge::Body{json.ok() ? std::move(json).value() : Json(nullptr)};
}

void set_cors_headers(SoupMessageHeaders* headers) {
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_replace(headers, "Access-Control-Allow-Headers", "*");
  soup_message_headers_replace(headers, "Access-Control-Allow-Methods", "POST, OPTIONS");
  soup_message_headers_replace(headers, "Access-Control-Expose-Headers", "X-Quintara-Answer");
}

void finish(WebKitURISchemeRequest* request, bool ok, std::string content, const char* type) {
  GBytes* bytes = g_bytes_new(content.data(), content.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(content.size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  set_cors_headers(headers);
  soup_message_headers_replace(headers, "X-Quintara-Answer", ok ? "ok" : "error");
  soup_message_headers_replace(headers, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_with_answer(WebKitURISchemeRequest* request, const bridge::Answer& answer) {
  if (const bridge::Bytes* bytes = std::get_if<bridge::Bytes>(&answer.value)) {
    finish(request, answer.ok, std::string(bytes->begin(), bytes->end()),
           "application/octet-stream");
    return;
  }
  const Json& json = std::get<Json>(answer.value);
  finish(request, answer.ok, json.dump(-1, ' ', false, Json::error_handler_t::replace),
         "application/json");
}

}  // namespace

BridgeTransport::BridgeTransport(WebKitWebContext* context, bridge::PageBridge& bridge)
    : bridge_(bridge) {
  webkit_web_context_register_uri_scheme(context, kScheme, &BridgeTransport::on_scheme_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure: reachable from the panel's https page without a mixed-content
  // block. CORS-enabled: the page may read the answer's headers.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

BridgeTransport::~BridgeTransport() {
  for (WebKitURISchemeRequest* request : unanswered_) g_object_unref(request);
}

void BridgeTransport::attach(WebKitWebView* webview, const std::string& window_label,
                             const std::string& webview_label) {
  g_object_set_data_full(G_OBJECT(webview), kWindowLabelKey, new Labels{window_label, webview_label},
                         +[](gpointer p) { delete static_cast<Labels*>(p); });
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(webview);
  g_object_set_data(G_OBJECT(manager), kWebviewLabelKey, webview);
  for (const std::string& source : bridge_.bootstrap_scripts(window_label, webview_label)) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  g_signal_connect(manager, "script-message-received::quintaraBridge",
                   G_CALLBACK(&BridgeTransport::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(manager, kHandler);
}

void BridgeTransport::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<BridgeTransport*>(self)->handle_request(request);
}

void BridgeTransport::on_script_message(WebKitUserContentManager* manager,
                                        WebKitJavascriptResult* result, gpointer self) {
  static_cast<BridgeTransport*>(self)->handle_message(manager,
                                                     webkit_javascript_result_get_js_value(result));
}

void BridgeTransport::handle_request(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
  if (method != nullptr && g_ascii_strcasecmp(method, "OPTIONS") == 0) {
    finish(request, true, "", "text/plain");
    return;
  }
  WebKitWebView* webview = webkit_uri_scheme_request_get_web_view(request);
  const Labels* labels = labels_of(webview);
  if (labels == nullptr || method == nullptr || g_ascii_strcasecmp(method, "POST") != 0) {
    finish(request, false, "\"unsupported bridge request\"", "application/json");
    return;
  }

  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path != nullptr && std::string_view(path) == kEchoPath) {
    // Answers the body as sent: the baseline the bridge's round trips are
    // measured against. It runs no command and needs no key.
    bridge::Bytes body = read_all(webkit_uri_scheme_request_get_http_body(request));
    finish(request, true, std::string(body.begin(), body.end()), "application/json");
    return;
  }

  bridge::BridgeCall call;
  // The path is the command, percent-encoded by the page.
  if (path != nullptr) {
    std::string_view raw = path;
    if (raw.starts_with('/')) raw.remove_prefix(1);
    gchar* decoded = g_uri_unescape_segment(raw.data(), raw.data() + raw.size(), nullptr);
    if (decoded != nullptr) {
      call.command = decoded;
      g_free(decoded);
    }
  }
  const char* content_type = nullptr;
  if (in != nullptr) {
    call.callback = parse_id(soup_message_headers_get_one(in, "X-Quintara-Callback"));
    call.error = parse_id(soup_message_headers_get_one(in, "X-Quintara-Error"));
    if (const char* key = soup_message_headers_get_one(in, "X-Quintara-Invoke-Key"))
      call.invoke_key = key;
    content_type = soup_message_headers_get_one(in, "Content-Type");
    // The page address for this transport is the origin the engine reports
    // for the request; the page cannot set it.
    if (const char* origin = soup_message_headers_get_one(in, "Origin")) call.page_url = origin;
    soup_message_headers_foreach(
        in,
        +[](const char* name, const char* value, gpointer data) {
          if (is_transport_header(name)) return;
          (*static_cast<bridge::Headers*>(data))[name] = value;
        },
        &call.headers);
  }
  if (call.page_url.empty() || call.page_url == "null") {
    const char* uri = webkit_web_view_get_uri(webview);
    if (call.page_url.empty() && uri != nullptr) call.page_url = uri;
  }
  bool is_bytes = content_type != nullptr &&
                  g_str_has_prefix(content_type, "application/octet-stream");
  call.body = body_from(is_bytes, read_all(webkit_uri_scheme_request_get_http_body(request)));
  call.window_label = labels->window;
  call.webview_label = labels->webview;

  auto pending = std::make_shared<PendingRequest>(this, request);
  bridge_.dispatch(std::move(call), [pending](bridge::Answer answer) {
    pending->answered = true;
    finish_with_answer(pending->request, answer);
  });
}

BridgeTransport::PendingRequest::PendingRequest(BridgeTransport* owner,
                                                WebKitURISchemeRequest* request)
    : owner(owner), request(request) {
  g_object_ref(request);
}

BridgeTransport::PendingRequest::~PendingRequest() {
  if (answered) {
    g_object_unref(request);
  } else {
    owner->unanswered_.push_back(request);
  }
}

void BridgeTransport::handle_message(WebKitUserContentManager* manager, JSCValue* value) {
  auto* webview = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(manager), kWebviewLabelKey));
  const Labels* labels = labels_of(webview);
  if (labels == nullptr || value == nullptr || !jsc_value_is_object(value)) return;
  gchar* text = jsc_value_to_json(value, 0);
  if (text == nullptr) return;
  Result<Json> parsed = parse_json(text);
  g_free(text);
  if (!parsed.ok() || !parsed->is_object()) return;
  const Json& message = *parsed;

  bridge::BridgeCall call;
  call.command = message.value("cmd", "");
  call.callback = message.value("callback", 0u);
  call.error = message.value("error", 0u);
  call.invoke_key = message.value("invokeKey", "");
  if (auto headers = message.find("headers"); headers != message.end() && headers->is_object()) {
    for (const auto& [name, v] : headers->items())
      if (v.is_string() && !is_transport_header(name)) call.headers[name] = v.get<std::string>();
  }
  if (auto bytes = message.find("bytes"); bytes != message.end() && bytes->is_array()) {
    bridge::Bytes data;
    data.reserve(bytes->size());
    for (const Json& b : *bytes) data.push_back(static_cast<std::uint8_t>(b.get<int>()));
    call.body = bridge::Body{std::move(data)};
  } else {
    std::string json = message.value("json", "null");
    call.body = body_from(false, bridge::Bytes(json.begin(), json.end()));
  }
  // The page address for this transport is the webview's current address.
  if (const char* uri = webkit_web_view_get_uri(webview)) call.page_url = uri;
  call.window_label = labels->window;
  call.webview_label = labels->webview;

  std::string webview_label = labels->webview;
  std::uint32_t ok_id = call.callback;
  std::uint32_t error_id = call.error;
  bridge::PageBridge& bridge = bridge_;
  bridge_.dispatch(std::move(call), [&bridge, webview_label, ok_id, error_id](bridge::Answer a) {
    std::uint32_t id = a.ok ? ok_id : error_id;
    if (const bridge::Bytes* bytes = std::get_if<bridge::Bytes>(&a.value)) {
      bridge.evaluate_script(webview_label, bridge::run_callback_bytes_script(id, *bytes));
    } else {
      bridge.evaluate_script(webview_label,
                             bridge::run_callback_script(id, std::get<Json>(a.value)));
    }
  });
}

void attach_bridge(BridgeTransport& transport, WebKitWebView* webview,
                   const std::string& window_label, const std::string& webview_label) {
  transport.attach(webview, window_label, webview_label);
}

}  // namespace qos::platform::gtk
