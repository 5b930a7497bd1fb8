#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace qos::update {

// An absolute URL as the HTTP client will see it: its serialized text and its
// scheme in lower case.
struct ParsedUrl {
  std::string text;
  std::string scheme;
};

// Parses an absolute URL with the project's URL parser, the one the HTTP
// client reads addresses with, so that what passes here is exactly what the
// client can request. The failure text is the parser's message.
Result<ParsedUrl> parse_absolute_url(std::string_view text);

}  // namespace qos::update
