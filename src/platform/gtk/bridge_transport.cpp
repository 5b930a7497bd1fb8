#include "platform/gtk/bridge_transport.h"

#include <exception>
#include <memory>

namespace qos::platform::gtk {

namespace {

constexpr char kScheme[] = "qbridge";
constexpr char kHandler[] = "quintaraBridge";
constexpr char kWebviewKey[] = "qos-bridge-webview";

void set_cors_headers(SoupMessageHeaders* headers) {
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_replace(headers, "Access-Control-Allow-Headers", "*");
  soup_message_headers_replace(headers, "Access-Control-Allow-Methods", "POST, OPTIONS");
  soup_message_headers_replace(headers, "Access-Control-Expose-Headers", "X-Quintara-Answer");
}

// `answer_kind` null: a bare response that answers no call.
void finish(WebKitURISchemeRequest* request, guint status, const char* answer_kind,
            const std::string& content, const char* type) {
  GBytes* bytes = g_bytes_new(content.data(), content.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(content.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  set_cors_headers(headers);
  if (answer_kind != nullptr)
    soup_message_headers_replace(headers, "X-Quintara-Answer", answer_kind);
  soup_message_headers_replace(headers, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_bare(WebKitURISchemeRequest* request) {
  finish(request, 400, nullptr, "", "text/plain");
}

void finish_with_answer(WebKitURISchemeRequest* request, const bridge::Answer& answer) {
  const char* kind = answer.ok ? "ok" : "error";
  if (const bridge::Bytes* bytes = std::get_if<bridge::Bytes>(&answer.value)) {
    finish(request, 200, kind, std::string(bytes->begin(), bytes->end()),
           "application/octet-stream");
    return;
  }
  const Json& json = std::get<Json>(answer.value);
  finish(request, 200, kind, json.dump(-1, ' ', false, Json::error_handler_t::replace),
         "application/json");
}

// Reads at most `limit` bytes and releases the stream (the engine hands it
// over with its reference).
bridge::Bytes read_body(GInputStream* stream, std::size_t limit) {
  bridge::Bytes out;
  if (stream == nullptr) return out;
  guint8 chunk[16384];
  while (out.size() < limit) {
    gsize want = std::min<gsize>(sizeof chunk, limit - out.size());
    gssize n = g_input_stream_read(stream, chunk, want, nullptr, nullptr);
    if (n <= 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  g_object_unref(stream);
  return out;
}

// A request until it is finished; one that loses its answer on the way (an
// exception, a pool that stopped) is finished bare, never left open.
struct PendingRequest {
  explicit PendingRequest(WebKitURISchemeRequest* r) : request(r) { g_object_ref(request); }
  ~PendingRequest() {
    if (!finished) finish_bare(request);
    g_object_unref(request);
  }
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  WebKitURISchemeRequest* request;
  bool finished = false;
};

}  // namespace

// One attached webview, owned by the webview itself.
struct BridgeTransport::Webview {
  bridge::PageBridge* bridge;
  std::string window_label;
  std::string webview_label;
  // The address of the document the page's calls come from: set when a
  // document commits, never while the next one is only being navigated to.
  std::string committed_url;

  bridge::CallerFacts caller() const { return {committed_url, window_label, webview_label}; }

  // The document is gone: what it left behind goes too.
  void document_gone() { bridge->document_changed(webview_label); }
};

namespace {

BridgeTransport::Webview* record_of(WebKitWebView* webview) {
  if (webview == nullptr) return nullptr;
  return static_cast<BridgeTransport::Webview*>(g_object_get_data(G_OBJECT(webview), kWebviewKey));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  try {
    auto* record = static_cast<BridgeTransport::Webview*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    record->committed_url = uri != nullptr ? uri : "";
    record->document_gone();
  } catch (...) {
    // Nothing of the bridge is worth ending the shell for here.
  }
}

gboolean on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  try {
    static_cast<BridgeTransport::Webview*>(data)->document_gone();
  } catch (...) {
  }
  return FALSE;  // the window's own handler reloads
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

BridgeTransport::~BridgeTransport() = default;

void BridgeTransport::add_keyless_endpoint(std::string path, KeylessEndpoint answer) {
  keyless_[std::move(path)] = std::move(answer);
}

void BridgeTransport::attach(WebKitWebView* webview, const std::string& window_label,
                             const std::string& webview_label) {
  auto* record = new Webview{&bridge_, window_label, webview_label, {}};
  g_object_set_data_full(
      G_OBJECT(webview), kWebviewKey, record, +[](gpointer p) { delete static_cast<Webview*>(p); });
  g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), record);
  g_signal_connect(webview, "web-process-terminated", G_CALLBACK(on_process_terminated), record);

  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(webview);
  g_object_set_data(G_OBJECT(manager), kWebviewKey, webview);
  for (const std::string& source : bridge_.bootstrap_scripts(window_label, webview_label)) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  g_signal_connect(manager, "script-message-received::quintaraBridge",
                   G_CALLBACK(&BridgeTransport::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(manager, kHandler);
}

// No exception leaves these two: a failing call must leave the bridge and
// every other call as they were.
void BridgeTransport::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  try {
    static_cast<BridgeTransport*>(self)->handle_request(request);
  } catch (...) {
    // The request's PendingRequest has finished it on the way out.
  }
}

void BridgeTransport::on_script_message(WebKitUserContentManager* manager,
                                        WebKitJavascriptResult* result, gpointer self) {
  try {
    static_cast<BridgeTransport*>(self)->handle_message(
        manager, webkit_javascript_result_get_js_value(result));
  } catch (...) {
    // Dropped: no answer, as for any message the shell cannot read.
  }
}

void BridgeTransport::handle_request(WebKitURISchemeRequest* request) {
  auto pending = std::make_shared<PendingRequest>(request);
  Webview* record = record_of(webkit_uri_scheme_request_get_web_view(request));
  if (record == nullptr) return;  // not a webview of the shell: finished bare

  bridge::SchemeRequest parts;
  if (const char* method = webkit_uri_scheme_request_get_http_method(request))
    parts.method = method;
  if (const char* path = webkit_uri_scheme_request_get_path(request)) parts.path = path;
  if (SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        in,
        +[](const char* name, const char* value, gpointer data) {
          static_cast<bridge::SchemeRequest*>(data)->headers.emplace_back(name, value);
        },
        &parts);
  }
  // One byte past the limit is enough for the reader to refuse the body.
  auto read_all = [request] {
    return read_body(webkit_uri_scheme_request_get_http_body(request),
                     bridge::kMaxCallBodyBytes + 1);
  };

  if (auto endpoint = keyless_.find(parts.path); endpoint != keyless_.end()) {
    parts.body = read_all();
    std::string_view body(reinterpret_cast<const char*>(parts.body.data()), parts.body.size());
    finish(request, 200, "ok", endpoint->second(body), "application/json");
    pending->finished = true;
    return;
  }
  // Without the key the body is never read, and the request is finished
  // (bare) right away: the engine lets go of it too.
  if (!bridge_.admits_request(parts)) {
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) g_object_unref(body);
    return;
  }
  parts.body = read_all();

  using Fate = bridge::PageBridge::RequestFate;
  Fate fate = bridge_.receive_request(parts, record->caller(), [pending](bridge::Answer answer) {
    if (pending->finished) return;
    pending->finished = true;
    finish_with_answer(pending->request, answer);
  });
  switch (fate) {
    case Fate::kAnswered: break;
    case Fate::kPreflight:
      pending->finished = true;
      finish(request, 200, nullptr, "", "text/plain");
      break;
    case Fate::kRejected: break;  // finished bare when the last holder lets go
  }
}

void BridgeTransport::handle_message(WebKitUserContentManager* manager, JSCValue* value) {
  auto* webview = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(manager), kWebviewKey));
  Webview* record = record_of(webview);
  if (record == nullptr || value == nullptr) return;
  std::string text;
  if (gchar* json = jsc_value_to_json(value, 0)) {
    text = json;
    g_free(json);
  } else if (JSCContext* context = jsc_value_get_context(value)) {
    jsc_context_clear_exception(context);
  }
  bridge_.receive_message(text, record->caller());
}

}  // namespace qos::platform::gtk
