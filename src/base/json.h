#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "base/result.h"

namespace qos {

using Json = nlohmann::json;

// Parses without throwing; the failure text is the reader's own message.
inline Result<Json> parse_json(std::string_view text) {
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return make_error("invalid JSON");
  return value;
}

// Reads a JSON value into T without throwing; the failure text names the kind
// of value found and the type expected, as the JSON reader phrases it.
template <typename T>
Result<T> json_as(const Json& value) {
  try {
    return value.get<T>();
  } catch (const Json::exception& e) {
    return make_error(e.what());
  }
}

}  // namespace qos
