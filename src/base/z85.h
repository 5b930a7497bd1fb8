#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qos {

// Z85 (ZeroMQ RFC 32): 4 bytes become 5 printable characters. The input
// length must be a multiple of 4, the text length a multiple of 5.
Result<std::string> z85_encode(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> z85_decode(std::string_view text);

}  // namespace qos
