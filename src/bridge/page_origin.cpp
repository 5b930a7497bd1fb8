/*
 * Answers two questions about a page address. classify_page looks at the scheme alone, without the
 * URL parser, so an address it cannot read simply counts as remote; origin_of parses the whole
 * address.
 */
#include "bridge/page_origin.h"

#include <array>
#include <cctype>

#include "base/url.h"

namespace qos::bridge {

namespace {

// Custom schemes the shell registers on its web context.
constexpr std::array<std::string_view, 2> kOwnSchemes = {"quintara", "qbridge"};

std::string scheme_of(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return {};
    scheme.push_back(static_cast<char>(std::tolower(u)));
  }
  // The scheme has at least one character here, since a colon at position 0 has already returned.
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return {};
  return scheme;
}

}  // namespace

PageOrigin classify_page(std::string_view page_url) {
  std::string scheme = scheme_of(page_url);
  for (std::string_view own : kOwnSchemes)
    if (scheme == own) return PageOrigin{true, std::string(page_url)};
  return PageOrigin{false, std::string(page_url)};
}

std::string origin_of(std::string_view page_url) {
  Result<Url> url = parse_url(page_url);
  // A file address gives "null" even when it names a host.
  if (!url.ok() || !url->host || url->host->empty() || url->scheme == "file") return "null";
  std::string out = url->scheme;
  out.append("://").append(*url->host);
  if (url->port) out.append(1, ':').append(url->port_string());
  return out;
}

}  // namespace qos::bridge
