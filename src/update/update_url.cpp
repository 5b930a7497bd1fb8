#include "update/update_url.h"

#include <curl/curl.h>

#include <memory>

namespace qos::update {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

}  // namespace

Result<ParsedUrl> parse_absolute_url(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return make_error("out of memory");
  // The parser needs a terminated string and would stop at an embedded NUL.
  if (text.find('\0') != std::string_view::npos) return make_error("Malformed input to a URL function");
  const std::string terminated(text);
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, terminated.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return make_error(curl_url_strerror(rc));
  }
  char* full = nullptr;
  char* scheme = nullptr;
  CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &full, 0);
  std::unique_ptr<char, CurlTextDeleter> full_owner(full);
  if (rc != CURLUE_OK) return make_error(curl_url_strerror(rc));
  rc = curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0);
  std::unique_ptr<char, CurlTextDeleter> scheme_owner(scheme);
  if (rc != CURLUE_OK) return make_error(curl_url_strerror(rc));
  return ParsedUrl{full, scheme};
}

}  // namespace qos::update
