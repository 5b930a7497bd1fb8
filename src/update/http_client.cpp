#include "update/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>

#include "update/update_url.h"

namespace qos::update {
namespace {

constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr long kMaxRedirects = 10;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_usable_proxy(const std::string& proxy) {
  auto parsed = parse_absolute_url(proxy);
  if (!parsed) return false;
  const std::string& scheme = parsed->scheme;
  return scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" ||
         scheme == "socks5" || scheme == "socks5h";
}

DesktopProxyLookup& desktop_proxy_lookup() {
  static DesktopProxyLookup lookup;
  return lookup;
}

bool has_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The variables libcurl (and the fallback below) read for this address.
bool environment_names_proxy(const std::string& url) {
  if (has_value("all_proxy") || has_value("ALL_PROXY")) return true;
  if (url.starts_with("https:")) return has_value("https_proxy") || has_value("HTTPS_PROXY");
  return has_value("http_proxy") || has_value("HTTP_PROXY");
}

// A CA blob replaces the default CA file, so the system bundle goes into the
// same blob as the extra certificate.
std::string trusted_pem_blob(const std::string& extra_pem) {
  std::ifstream system_bundle(kSystemCaBundle, std::ios::binary);
  std::string blob((std::istreambuf_iterator<char>(system_bundle)), std::istreambuf_iterator<char>());
  if (!blob.empty() && blob.back() != '\n') blob += '\n';
  return blob + extra_pem;
}

std::string trim(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char a = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (a != prefix[i]) return false;
  }
  return true;
}

// State shared with libcurl's callbacks during one transfer.
struct Transfer {
  CURL* easy = nullptr;
  const HttpGetCallbacks* callbacks = nullptr;
  // Head of the response being received; reset at each status line, since
  // redirects and interim answers bring their own.
  std::optional<uint64_t> content_length;
  bool has_location = false;
  bool final_head_seen = false;
  bool head_delivered = false;
  bool stopped = false;
  // The body passed the caller's limit, or keeping it failed (no memory).
  bool failed = false;
  uint64_t received = 0;
  HttpResponseHead head;

  bool deliver_head() {
    if (head_delivered) return !stopped;
    head_delivered = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    head = HttpResponseHead{status, content_length};
    // An announced length above the limit ends it before anything is kept.
    if (status >= 200 && status <= 299 && content_length && *content_length > callbacks->max_body) {
      failed = true;
      return false;
    }
    if (callbacks->on_head && !callbacks->on_head(head)) stopped = true;
    return !stopped;
  }
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) try {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer->content_length.reset();
    transfer->has_location = false;
  } else if (starts_with_no_case(line, "content-length:")) {
    transfer->content_length = parse_content_length(trim(line.substr(15)));
  } else if (starts_with_no_case(line, "location:")) {
    transfer->has_location = true;
  } else if (trim(line).empty()) {
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    const bool interim = status < 200;
    const bool followed_redirect = status >= 300 && status < 400 && transfer->has_location;
    if (!interim && !followed_redirect) transfer->final_head_seen = true;
  }
  return size * count;
} catch (...) {
  // Nothing may unwind through libcurl; a short count ends the transfer.
  static_cast<Transfer*>(user)->failed = true;
  return 0;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) try {
  auto* transfer = static_cast<Transfer*>(user);
  // Returning a short count makes libcurl stop with a write error, which the
  // caller asked for by declining the head.
  if (!transfer->deliver_head()) return 0;
  transfer->received += size * count;
  if (transfer->received > transfer->callbacks->max_body) {
    transfer->failed = true;
    return 0;
  }
  if (size * count > 0 && transfer->callbacks->on_chunk) {
    transfer->callbacks->on_chunk(std::string_view(data, size * count));
  }
  return size * count;
} catch (...) {
  // An allocation that failed while keeping the body ends this transfer
  // with an error, not the process; nothing may unwind through libcurl.
  static_cast<Transfer*>(user)->failed = true;
  return 0;
}

HttpErrorKind classify(CURLcode code, const Transfer& transfer, CURL* easy) {
  long redirects = 0;
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
  if (code == CURLE_TOO_MANY_REDIRECTS) return HttpErrorKind::kRedirect;
  if (code == CURLE_UNSUPPORTED_PROTOCOL && (redirects > 0 || transfer.has_location)) {
    return HttpErrorKind::kRedirect;
  }
  if (transfer.final_head_seen || transfer.head_delivered) return HttpErrorKind::kBody;
  return HttpErrorKind::kRequest;
}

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
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t total = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (total > (UINT64_MAX - digit) / 10) return std::nullopt;
    total = total * 10 + digit;
  }
  return total;
}

void set_desktop_proxy_lookup(DesktopProxyLookup lookup) { desktop_proxy_lookup() = std::move(lookup); }

HttpGetOutcome http_get(const TransferSettings& settings, const std::string& url, const HeaderList& headers,
                        const HttpGetCallbacks& callbacks) {
  init_curl_once();
  const HttpError builder_error{HttpErrorKind::kBuilder, {}};
  if (!check_headers(headers).ok()) return builder_error;
  if (settings.proxy && !is_usable_proxy(*settings.proxy)) return builder_error;
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return builder_error;

  std::unique_ptr<curl_slist, ListDeleter> header_list;
  for (const auto& [name, value] : headers) {
    // libcurl drops a header given as "Name:"; "Name;" sends it empty.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* extended = curl_slist_append(header_list.get(), line.c_str());
    if (!extended) return builder_error;
    header_list.release();
    header_list.reset(extended);
  }

  Transfer transfer;
  transfer.easy = easy.get();
  transfer.callbacks = &callbacks;
  std::string ca_blob;

  CURL* e = easy.get();
  bool ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_USERAGENT, settings.user_agent.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list.get()) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header_line) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body_data) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, settings.accept_invalid_certs ? 0L : 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, settings.accept_invalid_hostnames ? 0L : 2L) == CURLE_OK;
  // A peer that never answers the connection, or a transfer that stays
  // below a few bytes a second, fails instead of holding the task for good.
  ok = ok && curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                              static_cast<long>(settings.limits.connect_time.count())) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 30L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 15L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, settings.limits.low_speed_bytes) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                              static_cast<long>(settings.limits.low_speed_time.count())) == CURLE_OK;
  if (settings.timeout) {
    // A zero limit means "no time at all", not libcurl's "no limit".
    const long ms = std::max<long>(1, static_cast<long>(settings.timeout->count()));
    ok = ok && curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, ms) == CURLE_OK;
  }
  if (settings.no_proxy) {
    ok = ok && curl_easy_setopt(e, CURLOPT_PROXY, "") == CURLE_OK;
  } else if (settings.proxy) {
    ok = ok && curl_easy_setopt(e, CURLOPT_PROXY, settings.proxy->c_str()) == CURLE_OK;
    // An explicit proxy carries all traffic, whatever NO_PROXY says.
    ok = ok && curl_easy_setopt(e, CURLOPT_NOPROXY, "") == CURLE_OK;
  } else if (!environment_names_proxy(url)) {
    if (desktop_proxy_lookup()) {
      const std::string desktop = desktop_proxy_lookup()(url);
      if (!desktop.empty() && is_usable_proxy(desktop)) {
        ok = ok && curl_easy_setopt(e, CURLOPT_PROXY, desktop.c_str()) == CURLE_OK;
      }
    }
  } else if (url.starts_with("http:")) {
    // libcurl reads only the lower-case http_proxy; the upper-case form is
    // honoured as well.
    const char* lower = std::getenv("http_proxy");
    const char* upper = std::getenv("HTTP_PROXY");
    if ((!lower || !*lower) && upper && *upper) {
      ok = ok && curl_easy_setopt(e, CURLOPT_PROXY, upper) == CURLE_OK;
    }
  }
  if (!settings.extra_trusted_pem.empty()) {
    ca_blob = trusted_pem_blob(settings.extra_trusted_pem);
    curl_blob blob{ca_blob.data(), ca_blob.size(), CURL_BLOB_COPY};
    ok = ok && curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
  }
  if (!ok) return builder_error;

  const CURLcode code = curl_easy_perform(e);
  char* effective = nullptr;
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
  const std::string failed_url = effective ? effective : url;

  if (transfer.failed) return HttpError{HttpErrorKind::kBody, failed_url};
  if (code == CURLE_WRITE_ERROR && transfer.stopped) return transfer.head;
  if (code != CURLE_OK) return HttpError{classify(code, transfer, e), failed_url};
  // An empty body never reaches the body callback; the head still counts.
  transfer.deliver_head();
  return transfer.head;
}

}  // namespace qos::update
