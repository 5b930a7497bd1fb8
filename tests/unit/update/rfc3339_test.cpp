/*
 * Checks that RFC 3339 text is parsed strictly and written back in one normal form, and that
 * formatting refuses a date that does not exist.
 */
#include "update/rfc3339.h"

#include <gtest/gtest.h>

namespace qos::update {
namespace {

TEST(Rfc3339, ParsesAndWritesBack) {
  // The offset is kept, not converted to UTC, while +00:00 becomes Z. Fractions lose trailing
  // zeros and digits past the ninth. A leap second at 23:59:60 becomes the last nanosecond of
  // second 59.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-05-01T10:20:30Z", "2024-05-01T10:20:30Z"},
      {"2024-05-01t10:20:30z", "2024-05-01T10:20:30Z"},
      {"2024-05-01T10:20:30+00:00", "2024-05-01T10:20:30Z"},
      {"2024-05-01T10:20:30.120+05:30", "2024-05-01T10:20:30.12+05:30"},
      {"2024-05-01T10:20:30.000000001-08:00", "2024-05-01T10:20:30.000000001-08:00"},
      {"2024-05-01T10:20:30.1234567891Z", "2024-05-01T10:20:30.123456789Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:59.999999999Z"},
  };
  for (const auto& [text, written] : cases) {
    auto parsed = Rfc3339Timestamp::parse(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error().message;
    auto formatted = parsed->format();
    ASSERT_TRUE(formatted.ok());
    EXPECT_EQ(*formatted, written) << text;
  }
}

TEST(Rfc3339, RefusesOtherForms) {
  // Second 60 is refused here because 10:20 is not the end of a day; the offset needs its colon
  // and an hour below 24.
  for (const char* text :
       {"", "2024-05-01", "2024-05-01 10:20:30Z", "2024-05-01T10:20:30", "2024-5-01T10:20:30Z",
        "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-05-01T24:00:00Z",
        "2024-05-01T10:60:00Z", "2024-05-01T10:20:60Z", "2024-05-01T10:20:30.Z",
        "2024-05-01T10:20:30+0200", "2024-05-01T10:20:30+24:00", "2024-05-01T10:20:30Zjunk",
        "May 1, 2024"}) {
    EXPECT_FALSE(Rfc3339Timestamp::parse(text).ok()) << text;
  }
}

TEST(Rfc3339, FormatRefusesImpossibleValues) {
  // The fields can be set without the parser, so format() has to check them itself: 30 February
  // fails there.
  Rfc3339Timestamp t;
  t.year = 2024;
  t.month = 2;
  t.day = 30;
  auto formatted = t.format();
  ASSERT_FALSE(formatted.ok());
  EXPECT_EQ(formatted.error().message, "Failed to format date");
}

}  // namespace
}  // namespace qos::update
