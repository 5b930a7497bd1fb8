/*
 * Downloads an update package into one memory buffer and returns it only once its signature checks
 * out. The head callback stores the response head and sizes the buffer, and the chunk callback
 * reports progress and appends. After the transfer, errors are examined in order: transport, HTTP
 * status, signature. The callbacks and the code after them share the local head and buffer.
 */
#include "update/package_download.h"

#include <algorithm>

#include "update/available_update.h"
#include "update/http_client.h"
#include "update/minisign.h"

namespace qos::update {
namespace {

// Serves only to word error messages. A code without an entry, such as 299, falls to the default
// text.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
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

// Room for `more` bytes, never past `cap`: growth doubles, so a package
// unannounced is copied a few times only, but stops at the cap, which the
// client holds the body to. The library's own growth would double past it.
void make_room(PackageBytes& package, size_t more, uint64_t cap) {
  // Added in 64 bits, so the sum cannot wrap where size_t is narrower.
  const uint64_t needed = uint64_t{package.size()} + more;
  if (needed <= package.capacity()) return;
  // With a cap of 100 and a full buffer of 40, 10 more bytes need 50, and doubling gives 80. At 80
  // held, 10 more need 90; doubling gives 160, which the cap cuts to 100. The outer max below
  // keeps the room at `needed` even if that were above the cap, so the append always fits.
  const uint64_t doubled = std::max<uint64_t>(needed, uint64_t{package.capacity()} * 2);
  PackageBytes grown;
  // Reserved on an empty buffer, the capacity is what is asked.
  grown.reserve(static_cast<size_t>(std::max(needed, std::min(doubled, cap))));
  // Old and new buffers exist together during this copy, so growth briefly takes the memory of
  // both. After the swap the old one is freed when `grown` goes out of scope.
  grown.append(package);
  package.swap(grown);
}

}  // namespace

std::string status_with_reason(long status) {
  return std::to_string(status) + " " + std::string(reason_phrase(status));
}

Result<PackageBytes> download_update(const AvailableUpdate& update, const ChunkCallback& on_chunk,
                                     const FinishedCallback& on_finished) {
  HeaderList headers = update.transfer.headers;
  // Added to a copy of the configured headers, and only when they hold no Accept of their own, so
  // a configured value wins.
  if (!has_header(headers, "Accept")) headers.emplace_back("Accept", "application/octet-stream");

  PackageBytes package;
  // Filled by on_head, then read by on_chunk for the announced length and after the transfer for
  // the status.
  HttpResponseHead head;
  const uint64_t cap = update.transfer.limits.max_package_bytes;
  const HttpGetCallbacks callbacks{
      .on_head =
          [&](const HttpResponseHead& received) {
            // Stored before the status is judged, so that a refused response still leaves its
            // status for the error message below.
            head = received;
            const bool accepted = received.status >= 200 && received.status <= 299;
            // The announced length, once: the client has refused one above
            // the cap by now. A false one only means growing after it.
            if (accepted && received.content_length) {
              package.reserve(static_cast<size_t>(std::min(*received.content_length, cap)));
            }
            return accepted;
          },
      .on_chunk =
          [&](std::string_view chunk) {
            // An empty std::function throws when called, hence the test. Progress is reported
            // before the bytes are stored, and the total is nothing when the server announced no
            // length.
            if (on_chunk) on_chunk(chunk.size(), head.content_length);
            // Room is made first so that append finds enough capacity and never starts the
            // string's own growth.
            make_room(package, chunk.size(), cap);
            package.append(chunk);
          },
      .max_body = cap,
  };
  // The callbacks hold references to locals of this function, so they must not be used after it
  // returns.
  const HttpGetOutcome outcome = http_get(update.transfer, update.download_url, headers, callbacks);
  // A transport failure is reported ahead of the status, since the head may then never have been
  // filled in.
  if (const auto* failure = std::get_if<HttpError>(&outcome)) return make_error(failure->text());
  // The same range as in on_head; the two must change together, or a body could be refused there
  // and still be treated as a package here.
  if (head.status < 200 || head.status > 299) {
    return make_error("`Download request failed with status: " + status_with_reason(head.status) +
                      "`");
  }
  // Tells only that the bytes have arrived: the signature check that follows can still fail, so a
  // listener must not take this as success.
  if (on_finished) on_finished();
  // On failure the error is returned and the buffer is freed with this scope, so the caller never
  // sees the unverified bytes.
  QOS_TRY(verify_package_signature(package, update.signature, update.pubkey));
  return package;
}

}  // namespace qos::update
