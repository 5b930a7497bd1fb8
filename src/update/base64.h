#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace qos::update {

// Standard base64 (RFC 4648 alphabet, `=` padding required where due, no
// whitespace). The failure text names the offending symbol and its offset.
Result<std::string> decode_base64(std::string_view text);

std::string encode_base64(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view bytes);

}  // namespace qos::update
