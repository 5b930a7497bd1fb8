#include "platform/gtk/local_scheme.h"

#include <string>

#include "shell/context/compiled_context.h"
#include "shell/local_scheme/local_scheme.h"

namespace qos::platform::gtk {
namespace {

void send(WebKitURISchemeRequest* request, const shell::LocalResponse& local) {
  // The body is compiled-in data: the stream reads it where it lies.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      local.body.data(), static_cast<gssize>(local.body.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(local.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(local.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, local.content_type.c_str());
  // The type goes in the headers too, or fetch() would not show it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", local.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_request(WebKitURISchemeRequest* request, gpointer compiled) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  shell::LocalResponse local;
  try {
    local = shell::answer_local_request(*static_cast<const shell::CompiledContext*>(compiled),
                                        uri != nullptr ? uri : "");
  } catch (...) {
    // No exception may leave a GLib callback; the page sees a failed load.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "local page failed");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  send(request, local);
}

}  // namespace

void register_local_scheme(WebKitWebContext* context, const shell::CompiledContext& compiled) {
  webkit_web_context_register_uri_scheme(context, std::string(shell::kLocalScheme).c_str(),
                                         on_request, const_cast<shell::CompiledContext*>(&compiled),
                                         nullptr);
}

}  // namespace qos::platform::gtk
