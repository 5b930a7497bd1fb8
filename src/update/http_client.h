#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "update/http_headers.h"
#include "update/transfer_settings.h"

namespace qos::update {

enum class HttpErrorKind {
  kBuilder,   // the client could not be set up
  kRequest,   // no answer: connection, TLS, time limit before the head
  kRedirect,  // too many redirects, or one to a refused address
  kBody,      // the answer's body could not be read to its end
  kDecode,    // the body was read but is not what was expected
};

struct HttpError {
  HttpErrorKind kind;
  std::string url;  // empty for builder errors

  // "error sending request for url (https://…)" and the like.
  std::string text() const;
};

struct HttpResponseHead {
  long status = 0;
  // From Content-Length when it is plain decimal and fits 64 bits.
  std::optional<uint64_t> content_length;
};

struct HttpGetCallbacks {
  // Called once with the final answer's head before any body chunk; return
  // false to stop without reading the body.
  std::function<bool(const HttpResponseHead&)> on_head;
  // Called for each piece of the body as the network delivers it.
  std::function<void(std::string_view)> on_chunk;
  // A 2xx body longer than this, announced or counted, ends the request with
  // a body error; so does a callback that throws (memory ran out).
  uint64_t max_body = UINT64_MAX;
};

using HttpGetOutcome = std::variant<HttpResponseHead, HttpError>;

// Sends one GET with its own connection state. Redirects are followed (at
// most 10) only to https addresses, so a redirect cannot undo the https rule;
// the request itself may only use http or https. Blocks the calling thread,
// which must not be the main loop's.
HttpGetOutcome http_get(const TransferSettings& settings, const std::string& url,
                        const HeaderList& headers, const HttpGetCallbacks& callbacks);

// Stands in for the desktop's proxy settings: a proxy URL for an address,
// or empty for a direct connection. Consulted only when neither the settings
// nor the environment name a proxy. Unset, the desktop's own resolver (the
// one the webview uses) answers. Called from the requesting thread.
using DesktopProxyLookup = std::function<std::string(const std::string& url)>;
void set_desktop_proxy_lookup(DesktopProxyLookup lookup);

// Content-Length as the progress report reads it: digits with at most one
// leading `+`, fitting 64 bits; anything else is unknown.
std::optional<uint64_t> parse_content_length(std::string_view value);

}  // namespace qos::update
