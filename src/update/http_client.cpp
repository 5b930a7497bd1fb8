/*
 * Performs one GET as a chain of single transport requests, choosing the address, proxy and
 * headers between hops. http_get refuses bad headers or an unusable proxy before anything is sent,
 * then loops over send_get, whose callbacks write into one Exchange that outlives the hops. After
 * each hop the loop reads that Exchange before the transport's own outcome, because a stop ordered
 * by a callback has its reason recorded only there. The deadline is fixed before the loop, so all
 * hops share it.
 */
#include "update/http_client.h"

#include <algorithm>
#include <cstdlib>

#include "base/url.h"
#include "update/http_transport.h"
#include "update/proxy_route.h"

namespace qos::update {
namespace {

constexpr int kMaxRedirects = 10;

std::string environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The scheme counts, so a redirect from http to https on the same host already leaves the origin.
bool same_origin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// The page's credentials are for the origin it asked; once a redirect leaves
// it they are not sent again, even if the chain comes back.
HeaderList without_credentials(const HeaderList& headers) {
  HeaderList kept;
  for (const auto& header : headers) {
    // has_header works on a list, so each header is wrapped in a list of one to reuse its
    // case-blind name match.
    const HeaderList one{header};
    if (has_header(one, "Authorization") || has_header(one, "Proxy-Authorization") ||
        has_header(one, "Cookie")) {
      continue;
    }
    kept.push_back(header);
  }
  return kept;
}

// A 304, or a 3xx without a Location, is a final answer: its head goes to the caller as a 200's
// would.
bool is_followed_redirect(const TransportHead& head) {
  return head.status >= 300 && head.status <= 399 && head.status != 304 &&
         head.location.has_value();
}

// What the callbacks of one request saw, across its redirects.
struct Exchange {
  const HttpGetCallbacks* callbacks = nullptr;
  // Set by a final answer only, so its presence later separates a failure in the body from one
  // before any answer.
  std::optional<HttpResponseHead> head;
  std::optional<std::string> location;
  uint64_t received = 0;
  bool declined = false;  // the caller's on_head said stop
  bool failed = false;    // over the cap, or a callback threw (memory ran out)

  bool on_head(const TransportHead& received_head) noexcept {
    if (is_followed_redirect(received_head)) {
      location = received_head.location;
      // Stops the transport before the redirect's body; http_get then finds `location` set and
      // sends the next request.
      return false;
    }
    head = HttpResponseHead{received_head.status,
                            received_head.content_length
                                ? parse_content_length(*received_head.content_length)
                                : std::nullopt};
    // A length above the cap is refused before anything is kept.
    if (head->status >= 200 && head->status <= 299 && head->content_length &&
        *head->content_length > callbacks->max_body) {
      // `head` is already filled in, but http_get tests `failed` first, so the caller gets a body
      // error and its on_head is not called.
      failed = true;
      return false;
    }
    try {
      // An unset on_head means go on. Declining is no error: the transport stops and http_get
      // still returns the head.
      if (callbacks->on_head && !callbacks->on_head(*head)) declined = true;
    } catch (...) {
      failed = true;
    }
    return !declined && !failed;
  }

  bool on_chunk(std::string_view chunk) noexcept {
    // Counted before the caller's buffer grows, so the cap holds for an
    // answer that announced no length or a false one.
    received += chunk.size();
    // Counted whatever the status, unlike the announced length above. With max_body 10, a first
    // chunk of 6 bytes is delivered; a second of 6 makes 12 and is refused, so the caller may
    // already hold part of a body that ends in an error.
    if (received > callbacks->max_body) {
      failed = true;
      return false;
    }
    try {
      if (callbacks->on_chunk && !chunk.empty()) callbacks->on_chunk(chunk);
    } catch (...) {
      failed = true;
      return false;
    }
    return true;
  }
};

}  // namespace

std::string HttpError::text() const {
  std::string message;
  switch (kind) {
    case HttpErrorKind::kBuilder: message = "builder error"; break;
    case HttpErrorKind::kRequest: message = "error sending request"; break;
    case HttpErrorKind::kRedirect: message = "error following redirect"; break;
    case HttpErrorKind::kBody: message = "request or response body error"; break;
    case HttpErrorKind::kDecode: message = "error decoding response body"; break;
  }
  if (!url.empty()) message += " for url (" + url + ")";
  return message;
}

std::optional<uint64_t> parse_content_length(std::string_view value) {
  // Only one sign is dropped: `++5` becomes `+5` and fails the digit test, and a lone `+` is
  // unknown, not zero.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t total = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, as unsigned overflow would wrap unnoticed. With
    // 1844674407370955161 read so far, a next digit 5 gives exactly UINT64_MAX and passes; a 6
    // lowers the bound to 1844674407370955160 and is refused.
    if (total > (UINT64_MAX - digit) / 10) return std::nullopt;
    total = total * 10 + digit;
  }
  return total;
}

HttpGetOutcome http_get(const TransferSettings& settings, const std::string& url,
                        const HeaderList& headers, const HttpGetCallbacks& callbacks) {
  const HttpError builder_error{HttpErrorKind::kBuilder, {}};
  if (!check_headers(headers).ok()) return builder_error;
  // A proxy named in the settings but unusable ends the request here; it does not fall back to a
  // direct connection.
  if (settings.proxy && usable_proxy(*settings.proxy).empty()) return builder_error;

  auto parsed = parse_url(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
    return HttpError{HttpErrorKind::kRequest, url};
  }
  Url current = std::move(parsed).value();
  // Kept apart from `current`, which moves with each redirect: hops are compared with the first
  // address, not the previous one.
  const Url origin = current;
  // Lives outside the loop because request.headers points to it for the remaining hops.
  HeaderList cross_origin_headers;

  TransportRequest request{
      .url = {},
      .headers = &headers,
      .user_agent = settings.user_agent,
      .deadline = std::nullopt,
      .connect_time = settings.limits.connect_time,
      .low_speed_bytes = settings.limits.low_speed_bytes,
      .low_speed_time = settings.limits.low_speed_time,
      .accept_invalid_certs = settings.accept_invalid_certs,
      .accept_invalid_hostnames = settings.accept_invalid_hostnames,
      .extra_trusted_pem = settings.extra_trusted_pem,
      .proxy = {},
  };
  // One limit over the whole request, redirects included; zero means no
  // time at all.
  if (settings.timeout) {
    // A timeout of 0 becomes 1 ms, a deadline just ahead instead of one already reached.
    request.deadline = std::chrono::steady_clock::now() +
                       std::max(*settings.timeout, std::chrono::milliseconds(1));
  }
  // The earlier limit wins: a 30 s timeout with the task's deadline 10 s away leaves 10 s. Without
  // a timeout the task's deadline stands alone.
  if (settings.limits.deadline)
    request.deadline =
        std::min(request.deadline.value_or(*settings.limits.deadline), *settings.limits.deadline);

  Exchange exchange;
  exchange.callbacks = &callbacks;
  const TransportCallbacks transport_callbacks{
      .on_head = [&](const TransportHead& head) { return exchange.on_head(head); },
      .on_chunk = [&](std::string_view chunk) { return exchange.on_chunk(chunk); },
  };
  for (int redirects = 0;; ++redirects) {
    request.url = current.href();
    // Asked again at each hop, since the route depends on the address.
    auto route = choose_proxy(settings, request.url, environment_value);
    if (!route) return builder_error;
    request.proxy = std::move(*route);
    // A location left from the previous hop would make the final answer look like one more
    // redirect.
    exchange.location.reset();

    const TransportOutcome outcome = send_get(request, transport_callbacks);
    if (exchange.failed) return HttpError{HttpErrorKind::kBody, request.url};
    if (exchange.location) {
      // `redirects` is 0 during the first request, so ten redirects allow eleven requests; a
      // redirect in answer to the eleventh is the error.
      if (redirects == kMaxRedirects) return HttpError{HttpErrorKind::kRedirect, request.url};
      // A redirect may only lead to https, so it cannot undo the https rule.
      auto next = parse_url(*exchange.location, &current);
      if (!next) return HttpError{HttpErrorKind::kRedirect, request.url};
      // This error names the refused target, while the others name the address just requested.
      if (next->scheme != "https") return HttpError{HttpErrorKind::kRedirect, next->href()};
      // The fragment stays on the client's side.
      next->fragment.reset();
      current = std::move(next).value();
      // The pointer doubles as a latch: once it leaves the caller's list this test stays false, so
      // the reduced list is kept for the rest of the chain.
      if (request.headers == &headers && !same_origin(current, origin)) {
        cross_origin_headers = without_credentials(headers);
        request.headers = &cross_origin_headers;
      }
      continue;
    }
    switch (outcome) {
      case TransportOutcome::kComplete:
      case TransportOutcome::kStopped:
        if (!exchange.head) return HttpError{HttpErrorKind::kRequest, request.url};
        return *exchange.head;
      case TransportOutcome::kRequestFailed:
        return HttpError{exchange.head ? HttpErrorKind::kBody : HttpErrorKind::kRequest,
                         request.url};
      case TransportOutcome::kBodyFailed: return HttpError{HttpErrorKind::kBody, request.url};
      case TransportOutcome::kLimitPassed:
        return HttpError{exchange.head ? HttpErrorKind::kBody : HttpErrorKind::kRequest,
                         request.url};
    }
    // Reached only for an outcome outside the listed values, as each case above returns.
    return HttpError{HttpErrorKind::kRequest, request.url};
  }
}

}  // namespace qos::update
