#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "update/http_headers.h"
#include "update/transfer_settings.h"

// One GET without redirects, the piece of the HTTP client that talks to the
// network. The core decides everything else (addresses, redirects, proxies,
// size caps) and stays free of the network library; the definition lives in
// src/platform/soup, which every program that fetches updates links.
namespace qos::update {

enum class ProxyRouteKind {
  kDirect,
  kFixed,   // every request through `url`
  kSystem,  // the desktop's resolver, as the webview uses it
};

struct ProxyRoute {
  ProxyRouteKind kind = ProxyRouteKind::kDirect;
  std::string url;  // http, https, socks4, socks4a or socks5
  bool operator==(const ProxyRoute&) const = default;
};

struct TransportHead {
  long status = 0;
  std::optional<std::string> content_length;  // the header as received
  std::optional<std::string> location;
};

struct TransportRequest {
  std::string url;  // absolute http or https, serialized by the URL parser
  const HeaderList* headers = nullptr;
  std::string user_agent;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::chrono::milliseconds connect_time{30000};
  // At least low_speed_bytes a second over each whole window of
  // low_speed_time (update/stall_window.h).
  long low_speed_bytes = 10;
  std::chrono::seconds low_speed_time{60};
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  std::string extra_trusted_pem;
  ProxyRoute proxy;
};

// Neither callback may throw. Returning false stops the request: after the
// head, without reading the body.
struct TransportCallbacks {
  std::function<bool(const TransportHead&)> on_head;
  std::function<bool(std::string_view)> on_chunk;
};

enum class TransportOutcome {
  kComplete,
  kStopped,        // a callback said stop
  kRequestFailed,  // no head: connection, TLS, proxy, a limit
  kBodyFailed,     // the head came, the body did not arrive whole
  kLimitPassed,    // connect time, stall window or deadline; with or without a head
};

TransportOutcome send_get(const TransportRequest& request, const TransportCallbacks& callbacks);

// Once, on the main thread, before any request: the desktop's proxy resolver
// is made there, so the main loop delivers its setting changes; made on a
// request's own thread, it would keep the first settings for good.
void prepare_http_transport();

}  // namespace qos::update
