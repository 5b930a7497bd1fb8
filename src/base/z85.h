#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"

namespace qos {

// Z85 (ZeroMQ RFC 32): 4 bytes become 5 printable characters. The input
// length must be a multiple of 4.
Result<std::string> z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace qos
