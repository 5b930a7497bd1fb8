#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qos::update {

// A moment as RFC 3339 writes it: the local date and time of the writer
// together with its offset from UTC, kept as given so it can be written back.
struct Rfc3339Timestamp {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  uint32_t nanosecond = 0;
  int offset_minutes = 0;

  // `2024-05-01T10:20:30Z`, `2024-05-01T10:20:30.25+02:00`; `t` and `z` in
  // lower case are accepted as RFC 3339 allows.
  static Result<Rfc3339Timestamp> parse(std::string_view text);

  // Fractions without trailing zeros; `Z` for a zero offset.
  Result<std::string> format() const;
};

}  // namespace qos::update
