#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace qos::update {

// Readers for members of a JSON object; their failure texts follow one
// pattern: "missing field `x`", "invalid type: <kind>, expected <what>".

// The member, or null when the object lacks it.
const Json* find_member(const Json& object, std::string_view name);

std::string invalid_type_text(const Json& found, std::string_view expected);

Result<std::string> required_string(const Json& object, std::string_view name);

// Absent and null both give nothing.
Result<std::optional<std::string>> optional_string(const Json& object, std::string_view name);

// Absent and null both give false.
Result<bool> optional_flag(const Json& object, std::string_view name);

}  // namespace qos::update
