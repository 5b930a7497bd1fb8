#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace qos::bridge::notification {

// The members of the page's notification options that act on this system;
// every other known member is only checked for its type. No id, channel,
// icon, grouping, silencing or schedule: the desktop notification shows the
// title, the body and the sound, at once.
struct NotificationOptions {
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<std::string> sound;
};

// Checks every known member's type (a missing or null member is absent;
// unknown members are ignored) and keeps the ones above. The failure text is
// the reason part of the argument error, naming the member.
//
// `schedule`, which changes nothing here (notifications show at once), must
// be one of:
//   { "at": "<RFC 3339 date-time>", "repeating"?: boolean }
//   { "every": "year"|"month"|"twoWeeks"|"week"|"day"|"hour"|"minute"|"second",
//     "count"?: integer >= 1 }
//   { "interval": { "year"?, "month"? (1-12), "day"? (1-31), "weekday"? (1-7),
//                   "hour"? (0-23), "minute"? (0-59), "second"? (0-59) } }
// each with an optional "allowWhileIdle": boolean.
Result<NotificationOptions> read_notification_options(const Json& value);

// True for an RFC 3339 date-time such as 2024-02-29T23:59:60.5+01:00.
bool is_rfc3339_date_time(std::string_view text);

}  // namespace qos::bridge::notification
