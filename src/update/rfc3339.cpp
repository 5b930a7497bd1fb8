/*
 * Converts between RFC 3339 text and a timestamp's separate fields. Parsing moves a Reader
 * strictly left to right and stops at the first component that fails; formatting checks the field
 * ranges again, since the fields are public and can be set by hand. The date and time stay local
 * to the writer, and the offset is stored beside them in signed minutes without being applied.
 */
#include "update/rfc3339.h"

#include <cstdio>

namespace qos::update {
namespace {

// 1900 is divisible by 100 but not by 400 and is no leap year; 2000 is one.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be known to lie in 1 to 12, because it indexes the table.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// A cursor over borrowed text, which must outlive it. The position never passes the end: digits
// and literal test it before advancing, and take relies on a successful peek or at_digit just
// before.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Reads exactly `count` digits as a number within [min, max].
  Result<int> digits(int count, int min, int max, std::string_view component) {
    // A failure may leave the cursor partway through the component, so a caller has to give up
    // instead of trying another reading.
    int value = 0;
    for (int i = 0; i < count; ++i) {
      if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') {
        return make_error("the '" + std::string(component) + "' component could not be parsed");
      }
      value = value * 10 + (text_[pos_++] - '0');
    }
    if (value < min || value > max) {
      return make_error("the '" + std::string(component) + "' component is out of range");
    }
    return value;
  }

  // Any one character of `accepted` will do, which is how "Tt" admits both cases; `what` serves
  // only the message.
  Result<void> literal(std::string_view accepted, std::string_view what) {
    if (pos_ < text_.size() && accepted.find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
      return success();
    }
    return make_error("expected " + std::string(what) + " at offset " + std::to_string(pos_));
  }

  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool at_digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  bool at_end() const { return pos_ == text_.size(); }
  char take() { return text_[pos_++]; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

Result<Rfc3339Timestamp> Rfc3339Timestamp::parse(std::string_view text) {
  Reader in(text);
  Rfc3339Timestamp t;
  QOS_TRY_ASSIGN(t.year, in.digits(4, 0, 9999, "year"));
  QOS_TRY(in.literal("-", "'-'"));
  QOS_TRY_ASSIGN(t.month, in.digits(2, 1, 12, "month"));
  QOS_TRY(in.literal("-", "'-'"));
  QOS_TRY_ASSIGN(t.day, in.digits(2, 1, 31, "day"));
  // The reader allows 31 for every month; this catches dates such as 2023-02-29, once year and
  // month are known.
  if (t.day > days_in_month(t.year, t.month))
    return make_error("the 'day' component is out of range");
  QOS_TRY(in.literal("Tt", "'T'"));
  QOS_TRY_ASSIGN(t.hour, in.digits(2, 0, 23, "hour"));
  QOS_TRY(in.literal(":", "':'"));
  QOS_TRY_ASSIGN(t.minute, in.digits(2, 0, 59, "minute"));
  QOS_TRY(in.literal(":", "':'"));
  QOS_TRY_ASSIGN(t.second, in.digits(2, 0, 60, "second"));
  if (t.second == 60 && t.minute != 59) return make_error("the 'second' component is out of range");

  if (in.peek('.')) {
    in.take();
    if (!in.at_digit()) return make_error("the 'subsecond' component could not be parsed");
    uint32_t nanos = 0;
    int digits = 0;
    while (in.at_digit()) {
      const char c = in.take();
      // Digits past the ninth are below a nanosecond and are dropped.
      if (digits < 9) nanos = nanos * 10 + static_cast<uint32_t>(c - '0');
      ++digits;
    }
    // Scales a short fraction to nanoseconds: ".25" leaves 25 after two digits, and seven
    // multiplications by ten make it 250,000,000.
    for (; digits < 9; ++digits) nanos *= 10;
    t.nanosecond = nanos;
  }

  if (in.peek('Z') || in.peek('z')) {
    in.take();
  } else if (in.peek('+') || in.peek('-')) {
    const int sign = in.take() == '-' ? -1 : 1;
    QOS_TRY_ASSIGN(const int hours, in.digits(2, 0, 23, "offset hour"));
    QOS_TRY(in.literal(":", "':'"));
    QOS_TRY_ASSIGN(const int minutes, in.digits(2, 0, 59, "offset minute"));
    // The sign covers hours and minutes alike: "-05:30" becomes -(5 * 60 + 30) = -330.
    t.offset_minutes = sign * (hours * 60 + minutes);
  } else {
    // An offset is mandatory, as local time alone does not fix a moment.
    return make_error("the 'offset hour' component could not be parsed");
  }
  if (!in.at_end()) return make_error("unexpected trailing characters");
  // A leap second is represented as the last nanosecond before the next
  // minute, which keeps the value writable.
  if (t.second == 60) {
    t.second = 59;
    t.nanosecond = 999'999'999;
  }
  return t;
}

Result<std::string> Rfc3339Timestamp::format() const {
  // The month is tested before days_in_month is called, and the short-circuit keeps a bad month
  // from reaching its table.
  if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59 || nanosecond > 999'999'999 || offset_minutes <= -24 * 60 ||
      offset_minutes >= 24 * 60) {
    return make_error("Failed to format date");
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour,
                minute, second);
  std::string out = buffer;
  if (nanosecond != 0) {
    std::snprintf(buffer, sizeof buffer, ".%09u", nanosecond);
    // Padding to nine digits keeps leading zeros, so 5 gives ".000000005". Since the value is not
    // zero, trimming leaves at least one digit after the point.
    std::string fraction = buffer;
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  if (offset_minutes == 0) {
    out += 'Z';
  } else {
    // Dividing the magnitude keeps a minus out of both numbers: -330 gives 5 and 30, written
    // "-05:30".
    const int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
    out += buffer;
  }
  return out;
}

}  // namespace qos::update
