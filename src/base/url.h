#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qos {

// A parsed address as web pages see it: every part already canonical, so two
// spellings of one address compare equal part by part.
struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;    // serialized; "" for an empty host
  std::optional<std::uint16_t> port;  // absent when default for the scheme
  bool has_opaque_path = false;
  std::string opaque_path;
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;
  bool includes_credentials() const { return !username.empty() || !password.empty(); }
  std::string path_string() const;
  std::string port_string() const;
  std::string href() const;
};

// Where parsing starts when it rewrites one part of an existing Url.
enum class UrlState {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kHostname,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// Rewrites the part of `url` that `state` starts, as the address setters do.
Result<void> parse_url_part(std::string_view input, Url& url, UrlState state);

void set_url_username(Url& url, std::string_view username);
void set_url_password(Url& url, std::string_view password);

// Returns the serialized host.
Result<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace qos
