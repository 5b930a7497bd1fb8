/*
 * Checks the JSON options of a notification and extracts the few that are used. `check_options`
 * walks the known members in a fixed order and stops at the first problem, which comes back as
 * text naming the member by its path; an empty Reason means no problem was found. Extraction
 * relies on that check having passed, since it reads members as strings without testing them
 * again.
 */
#include "bridge/services/notification/notification_options.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

namespace qos::bridge::notification {

namespace {

// The first problem found, already naming the member: "member `a.b`: ...".
using Reason = std::optional<std::string>;

std::string wrong_type(std::string_view expected, const Json& value) {
  return "type must be " + std::string(expected) + ", but is " + value.type_name();
}

Reason at_member(const std::string& path, std::string reason) {
  return "member `" + path + "`: " + reason;
}

// Builds the path step by step as the checks descend: `schedule` and `interval` give
// `schedule.interval`, and adding `hour` gives `schedule.interval.hour`. An empty path yields the
// key alone, with no leading dot.
std::string join(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// A member that is missing or null is absent.
const Json* member(const Json& object, std::string_view key) {
  // The pointer refers into `object`, so it is valid only as long as that value lives unchanged.
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

Reason check_integer(const Json& value, const std::string& path, std::int64_t min,
                     std::int64_t max) {
  if (!value.is_number()) return at_member(path, wrong_type("number", value));
  // Goes by how the number is stored, not by its value, so 3.0 is refused although it is whole.
  if (value.is_number_float())
    return at_member(path,
                     "type must be an integer, but is a floating-point number " + value.dump());
  const bool fits = value.is_number_unsigned()
                        ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(max)
                        : value.get<std::int64_t>() >= min && value.get<std::int64_t>() <= max;
  if (!fits)
    return at_member(path, "number " + value.dump() + " is out of range (" + std::to_string(min) +
                               " to " + std::to_string(max) + ")");
  return std::nullopt;
}

Reason check_kind(const Json& value, const std::string& path, Json::value_t kind) {
  if (value.type() == kind) return std::nullopt;
  // An empty value of the wanted kind is built just to get that kind's name for the message. The
  // comparison above is exact, so this helper does not suit numbers, which have several kinds;
  // they go to `check_integer`.
  return at_member(path, wrong_type(Json(kind).type_name(), value));
}

// A scheme (a letter, then letters, digits, "+", "-", ".") and a colon.
bool is_absolute_url(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(text[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

Reason check_string_array(const Json& value, const std::string& path) {
  if (Reason r = check_kind(value, path, Json::value_t::array)) return r;
  for (std::size_t i = 0; i < value.size(); ++i)
    if (Reason r =
            check_kind(value[i], path + "[" + std::to_string(i) + "]", Json::value_t::string))
      return r;
  return std::nullopt;
}

Reason check_attachments(const Json& value, const std::string& path) {
  if (Reason r = check_kind(value, path, Json::value_t::array)) return r;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const Json& item = value[i];
    const std::string item_path = path + "[" + std::to_string(i) + "]";
    if (Reason r = check_kind(item, item_path, Json::value_t::object)) return r;
    for (std::string_view key : {"id", "url"}) {
      // Uses find, not `member`, so a `null` here is reported as a wrong type and only a truly
      // absent key as missing.
      auto it = item.find(key);
      if (it == item.end()) return at_member(item_path, "missing field `" + std::string(key) + "`");
      if (Reason r = check_kind(*it, join(item_path, key), Json::value_t::string)) return r;
    }
    // Relies on the loop above: `item` is const, so indexing a key that is not there would be
    // undefined, and get_ref throws if the value is not a string.
    if (!is_absolute_url(item["url"].get_ref<const std::string&>()))
      return at_member(join(item_path, "url"), "relative URL without a base");
  }
  return std::nullopt;
}

Reason check_schedule(const Json& value, const std::string& path) {
  if (Reason r = check_kind(value, path, Json::value_t::object)) return r;
  const Json* at = member(value, "at");
  const Json* every = member(value, "every");
  const Json* interval = member(value, "interval");
  // A `null` member counts as absent, so `every` set to null beside a valid `at` is accepted. The
  // branches below depend on this count: once `at` and `every` are ruled out, `interval` cannot be
  // null and is dereferenced without a test.
  if ((at ? 1 : 0) + (every ? 1 : 0) + (interval ? 1 : 0) != 1)
    return at_member(path, "expected exactly one of `at`, `every`, `interval`");
  if (const Json* idle = member(value, "allowWhileIdle"))
    if (Reason r = check_kind(*idle, join(path, "allowWhileIdle"), Json::value_t::boolean))
      return r;

  if (at) {
    if (Reason r = check_kind(*at, join(path, "at"), Json::value_t::string)) return r;
    if (!is_rfc3339_date_time(at->get_ref<const std::string&>()))
      return at_member(join(path, "at"), "not an RFC 3339 date-time: " + at->dump());
    // `repeating` is looked at only together with `at`, just as `count` is only with `every`;
    // beside another form they are ignored, not refused.
    if (const Json* repeating = member(value, "repeating"))
      return check_kind(*repeating, join(path, "repeating"), Json::value_t::boolean);
    return std::nullopt;
  }

  if (every) {
    static constexpr std::array<std::string_view, 8> kUnits = {
        "year", "month", "twoWeeks", "week", "day", "hour", "minute", "second"};
    // The type check has to come first, because get_ref below throws on anything but a string.
    if (Reason r = check_kind(*every, join(path, "every"), Json::value_t::string)) return r;
    bool known = false;
    for (std::string_view unit : kUnits)
      known = known || every->get_ref<const std::string&>() == unit;
    if (!known) return at_member(join(path, "every"), "unknown unit " + every->dump());
    if (const Json* count = member(value, "count"))
      return check_integer(*count, join(path, "count"), 1,
                           std::numeric_limits<std::int32_t>::max());
    return std::nullopt;
  }

  const std::string interval_path = join(path, "interval");
  if (Reason r = check_kind(*interval, interval_path, Json::value_t::object)) return r;
  struct Field {
    std::string_view key;
    std::int64_t min, max;
  };
  static constexpr std::array<Field, 7> kFields = {{{"year", 0, 9999},
                                                    {"month", 1, 12},
                                                    {"day", 1, 31},
                                                    {"weekday", 1, 7},
                                                    {"hour", 0, 23},
                                                    {"minute", 0, 59},
                                                    {"second", 0, 59}}};
  // Every field is optional, so those that are missing or null are skipped. The first bad one ends
  // the check with its full path.
  for (const Field& f : kFields)
    if (const Json* v = member(*interval, f.key))
      if (Reason r = check_integer(*v, join(interval_path, f.key), f.min, f.max)) return r;
  return std::nullopt;
}

Reason check_options(const Json& value) {
  // The options as a whole have no path yet, so this message names no member.
  if (!value.is_object()) return wrong_type("object", value);
  static constexpr std::array<std::string_view, 11> kTexts = {
      "channelId", "title", "body", "largeBody", "summary",  "actionTypeId",
      "group",     "sound", "icon", "largeIcon", "iconColor"};
  static constexpr std::array<std::string_view, 4> kBooleans = {"groupSummary", "ongoing",
                                                                "autoCancel", "silent"};
  // The id must fit a signed 32-bit integer: 2147483647 passes and 2147483648 does not.
  if (const Json* id = member(value, "id"))
    if (Reason r = check_integer(*id, "id", std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()))
      return r;
  for (std::string_view key : kTexts)
    if (const Json* v = member(value, key))
      if (Reason r = check_kind(*v, std::string(key), Json::value_t::string)) return r;
  for (std::string_view key : kBooleans)
    if (const Json* v = member(value, key))
      if (Reason r = check_kind(*v, std::string(key), Json::value_t::boolean)) return r;
  if (const Json* v = member(value, "inboxLines"))
    if (Reason r = check_string_array(*v, "inboxLines")) return r;
  if (const Json* v = member(value, "attachments"))
    if (Reason r = check_attachments(*v, "attachments")) return r;
  if (const Json* v = member(value, "extra"))
    if (Reason r = check_kind(*v, "extra", Json::value_t::object)) return r;
  if (const Json* v = member(value, "schedule"))
    if (Reason r = check_schedule(*v, "schedule")) return r;
  return std::nullopt;
}

// Absent and null both give an empty optional. A value of another type would make get throw, so
// `check_options` must have accepted the object first.
std::optional<std::string> optional_string(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
}

// Reads exactly `count` digits and checks the bounds itself, so it may be called on a text that is
// too short. On failure `out` may hold a partial number and must not be used.
bool digits(std::string_view s, std::size_t at, std::size_t count, int& out) {
  if (at + count > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

bool is_rfc3339_date_time(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The order keeps the reads in bounds: the length test comes before the first direct index, and
  // a failure stops the chain. Past this point all six numbers are set.
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second))
    return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it indexes the table. A leap February gets one more day, so
  // 2024-02-29 passes and 2023-02-29 does not; 1900 is no leap year but 2000 is. Second 60 is let
  // through for leap seconds, at whatever time of day.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && leap ? 1 : 0) ||
      hour > 23 || minute > 59 || second > 60)
    return false;
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    // Steps over the point and remembers where the fraction starts, so that a point without a
    // digit after it is refused. The number of digits is not limited.
    const std::size_t first = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == first) return false;
  }
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) return i + 1 == s.size();
  int off_hour, off_minute;
  // An offset such as `+05:30` takes exactly six characters, and testing the length first keeps
  // the indexes valid. A text that ends after the seconds fails here too, so a zone is required.
  return i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && digits(s, i + 1, 2, off_hour) &&
         s[i + 3] == ':' && digits(s, i + 4, 2, off_minute) && off_hour <= 23 && off_minute <= 59;
}

Result<NotificationOptions> read_notification_options(const Json& value) {
  // The whole object is checked, including members that are not carried over, so a bad `schedule`
  // fails the call although the result holds just the title, body and sound.
  if (Reason reason = check_options(value)) return make_error(*reason);
  return NotificationOptions{.title = optional_string(value, "title"),
                             .body = optional_string(value, "body"),
                             .sound = optional_string(value, "sound")};
}

}  // namespace qos::bridge::notification
