#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

// Puts one component of a URL pattern, or of an address being matched, into
// the canonical form the address parser would give it.
namespace qos::shell::canonicalize {

Result<std::string> protocol(std::string_view value);
Result<std::string> username(std::string_view value);
Result<std::string> password(std::string_view value);
Result<std::string> hostname(std::string_view value, std::optional<std::string_view> protocol);
Result<std::string> ipv6_hostname(std::string_view value);
Result<std::string> port(std::string_view value, std::optional<std::string_view> protocol);
Result<std::string> pathname(std::string_view value);
Result<std::string> opaque_pathname(std::string_view value);
Result<std::string> search(std::string_view value);
Result<std::string> hash(std::string_view value);

}  // namespace qos::shell::canonicalize
