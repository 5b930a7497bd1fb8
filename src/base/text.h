#pragma once

#include <string>
#include <string_view>

namespace qos {

// `text` with every occurrence of `token` replaced by `with`, left to right;
// replaced text is not searched again. An empty token changes nothing.
std::string replace_all(std::string_view text, std::string_view token, std::string_view with);

// The value of one hexadecimal digit of either case, or -1.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace qos
