/*
 * Brings the separate parts of an address into canonical form by running each through the URL code
 * and reading the result back. Most functions set up a throwaway address, parse one part into it
 * and return that field, or an error naming the part and the value. An empty part skips this and
 * stays empty.
 */
#include "shell/grants/canonicalize.h"

#include "base/url.h"

namespace qos::shell::canonicalize {
namespace {

// Parts are canonicalised by parsing them into a throwaway address.
Url dummy_url() {
  Url url;
  url.scheme = "https";
  url.host = "dummy.invalid";
  return url;
}

Error invalid(std::string_view what, std::string_view value) {
  return make_error("invalid " + std::string(what) + " \"" + std::string(value) + "\"");
}

}  // namespace

Result<std::string> protocol(std::string_view value) {
  if (value.empty()) return std::string();
  // A scheme cannot be parsed alone, so it is completed to a whole address; what comes back is the
  // scheme as the parser wrote it.
  auto parsed = parse_url(std::string(value) + "://dummy.invalid/");
  if (!parsed) return invalid("protocol", value);
  return parsed->scheme;
}

Result<std::string> username(std::string_view value) {
  if (value.empty()) return std::string();
  Url url = dummy_url();
  set_url_username(url, value);
  return url.username;
}

Result<std::string> password(std::string_view value) {
  if (value.empty()) return std::string();
  Url url = dummy_url();
  set_url_password(url, value);
  return url.password;
}

Result<std::string> hostname(std::string_view value, std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  Url url = dummy_url();
  // Replaces the default https before parsing, because the URL standard treats hosts of special
  // schemes differently from others.
  if (protocol) url.scheme = *protocol;
  if (!parse_url_part(value, url, UrlState::kHostname)) return invalid("hostname", value);
  return url.host.value_or("");
}

// Filters characters without parsing an address: hex digits, brackets and colons pass and capitals
// are lowered, so [2001:DB8::1] becomes [2001:db8::1]. Order and grouping are not examined.
Result<std::string> ipv6_hostname(std::string_view value) {
  std::string result;
  for (char c : value) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') return invalid("IPv6 hostname", value);
    result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return result;
}

Result<std::string> port(std::string_view value, std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  Url url = dummy_url();
  // Has to come before the parse, since the scheme decides which port is the default one that the
  // URL standard drops.
  if (protocol) url.scheme = *protocol;
  if (!parse_url_part(value, url, UrlState::kPort)) return invalid("port", value);
  return url.port_string();
}

Result<std::string> pathname(std::string_view value) {
  if (value.empty()) return std::string();
  // A relative path is parsed behind a placeholder segment that is cut off
  // again, so that its dot segments cannot climb above it.
  const bool leading_slash = value.front() == '/';
  // For example "a/b/../c" is parsed as "/-a/b/../c", comes back as "/-a/c", and loses its first
  // two characters to give "a/c".
  std::string modified = leading_slash ? std::string(value) : "/-" + std::string(value);
  Url url = dummy_url();
  if (!parse_url_part(modified, url, UrlState::kPathStart)) return invalid("pathname", value);
  std::string result = url.path_string();
  if (!leading_slash) result.erase(0, 2);
  return result;
}

Result<std::string> opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  Url url = dummy_url();
  // Marks the address as one whose path is a single string, so the result is read from
  // `opaque_path` and not from path segments.
  url.has_opaque_path = true;
  if (!parse_url_part(value, url, UrlState::kOpaquePath)) return invalid("pathname", value);
  return url.opaque_path;
}

Result<std::string> search(std::string_view value) {
  if (value.empty()) return std::string();
  Url url = dummy_url();
  // Makes the query present but empty before the parse, which starts inside the query and adds to
  // it.
  url.query = "";
  if (!parse_url_part(value, url, UrlState::kQuery)) return invalid("search", value);
  return url.query.value_or("");
}

Result<std::string> hash(std::string_view value) {
  if (value.empty()) return std::string();
  Url url = dummy_url();
  url.fragment = "";
  if (!parse_url_part(value, url, UrlState::kFragment)) return invalid("hash", value);
  return url.fragment.value_or("");
}

}  // namespace qos::shell::canonicalize
