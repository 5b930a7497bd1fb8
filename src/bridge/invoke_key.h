#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace qos::bridge {

// A fresh key for this run: Z85 of 16 bytes from the system's random source,
// 20 characters.
Result<std::string> generate_invoke_key();

// Compares in time independent of where the texts differ.
bool invoke_key_matches(std::string_view expected, std::string_view given);

}  // namespace qos::bridge
