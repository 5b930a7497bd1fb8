#pragma once

// Reading page input. What the page hands the shell, through either
// transport, becomes a call here or an error value: every field's kind is
// checked, nothing throws, nothing aborts. The transports only move bytes
// from the engine to these functions.
//
// Order:
//   1. the invoke key: a call without the right key is dropped unanswered
//      (and the dispatcher writes its one line about it);
//   2. the callback ids: without two valid ids there is nobody to answer, so
//      the call is dropped silently;
//   3. every other field: a malformed one is answered with the failure
//      "invalid args `<field>` for command `<command>`: <reason>".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/call.h"

namespace qos::bridge {

// No command takes anything near this; a body larger than it is refused.
inline constexpr std::size_t kMaxCallBodyBytes = 16 * 1024 * 1024;
// JSON nested deeper than kMaxJsonDepth (base/json.h), the one bound on all
// outside JSON, is refused.

// What the transport knows of the caller, from the engine, never from the page.
struct CallerFacts {
  // The committed document's address (first transport: used only when the
  // request reports no origin).
  std::string page_url;
  std::string window_label;
  std::string webview_label;
};

// One request on the bridge's custom scheme, as the engine reports it.
struct SchemeRequest {
  std::string method;
  std::string path;  // still percent-encoded, with its leading `/`
  std::vector<std::pair<std::string, std::string>> headers;
  // A transport may stop reading after kMaxCallBodyBytes + 1 bytes: anything
  // past the limit is refused whatever it holds.
  Bytes body;
};

// Not answered at all. `wrong_key`: the invoke key was missing or wrong
// (worth the dispatcher's line); otherwise the call named no callback to
// answer, and is dropped silently.
struct DroppedCall {
  bool wrong_key = false;
};

// Answered at once with the failure `text` (a right key, valid ids, a
// malformed field).
struct RefusedCall {
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  std::string text;
};

// A CORS preflight of the first transport: answered with the access headers
// and nothing else.
struct Preflight {};

using ReadCall = std::variant<BridgeCall, RefusedCall, DroppedCall, Preflight>;

// Second transport: the message the page posted to the message handler,
// serialized as JSON text by the engine. Members: `invokeKey`, `callback`,
// `error` (unsigned 32-bit integers), `cmd` (text), `headers` (object of
// texts, optional), and the body as `bytes` (array of byte values) or `json`
// (JSON text); neither means `null`.
ReadCall read_handler_message(std::string_view message, std::string_view invoke_key,
                              const CallerFacts& caller);

// First transport: `POST qbridge://localhost/<percent-encoded command>` with
// the ids and the key in `X-Quintara-*` headers. The page address is the
// request's `Origin`, or the caller's committed address when it has none.
ReadCall read_scheme_request(const SchemeRequest& request, std::string_view invoke_key,
                             const CallerFacts& caller);

// The headers the first transport uses for itself; they never reach a command.
bool is_transport_header(std::string_view name);

}  // namespace qos::bridge
