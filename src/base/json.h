#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

#include "base/result.h"

namespace qos {

using Json = nlohmann::json;

// JSON from outside (a page, a server) nested deeper than this is refused.
// Nothing the shell reads needs it, and copying, comparing or writing a value
// recurses as deep as it nests: bounded here, no later step can overflow a
// thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Whether `text` holds a value nested deeper than `max_depth` (a scalar is 0
// deep, `[]` 1). Scans the text once without building anything, so it costs
// nothing however deep the text goes. Brackets inside strings do not count.
bool json_nests_deeper_than(std::string_view text, std::size_t max_depth);

// Parses without throwing; a value nested deeper than `max_depth` fails like
// text that is not JSON. The failure text is the reader's own message.
inline Result<Json> parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth) {
  if (json_nests_deeper_than(text, max_depth)) {
    return make_error("the value is nested deeper than " + std::to_string(max_depth) + " levels");
  }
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
