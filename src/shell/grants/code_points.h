#pragma once

#include <string>
#include <string_view>

#include "shell/grants/regex.h"

namespace qos::shell {

// Invalid UTF-8 bytes become U+FFFD, as the address parser's decoder does.
std::u32string to_utf32(std::string_view utf8);
std::string to_utf8(std::u32string_view text);
std::string to_utf8(char32_t code_point);

// Tells which code points may start or continue a group name in a URL pattern
// (identifier characters of the script language).
class NameCodePoints {
 public:
  static Result<NameCodePoints> create();
  bool is_valid(char32_t code_point, bool first) const;

 private:
  NameCodePoints(Regex start, Regex rest) : start_(std::move(start)), rest_(std::move(rest)) {}
  Regex start_;
  Regex rest_;
};

}  // namespace qos::shell
