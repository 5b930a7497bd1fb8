/*
 * Checks how the JSON options of a notification are read: the reader gives either the title, body
 * and sound, or an error that names the offending member by its path. Other known members are
 * checked for type although their values are not looked at here, so a wrong `channelId` rejects
 * the whole object, while unknown names are ignored. A schedule has rules of its own, and its `at`
 * has to be an RFC 3339 date-time, whose syntax the last table tests directly.
 */
#include "bridge/services/notification/notification_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace qos::bridge::notification {
namespace {

// Folds acceptance and refusal into one string, so a table needs a single expected column. It says
// nothing about the values that were read.
std::string outcome(const Json& options) {
  Result<NotificationOptions> read = read_notification_options(options);
  return read.ok() ? "ok" : read.error().message;
}

TEST(NotificationOptions, KeepsWhatActsHere) {
  // A negative id is fine because the range is that of a signed 32-bit integer. `summary` set to
  // null counts as absent and not as a wrong type, and the unknown `desconocido` is skipped
  // whatever it holds.
  Result<NotificationOptions> read = read_notification_options(Json{{"id", -7},
                                                                    {"title", "Hola"},
                                                                    {"body", "x"},
                                                                    {"sound", "Ping"},
                                                                    {"icon", "i.png"},
                                                                    {"desconocido", {1, 2}},
                                                                    {"summary", nullptr}});
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->title, "Hola");
  EXPECT_EQ(read->body, "x");
  EXPECT_EQ(read->sound, "Ping");

  Result<NotificationOptions> empty = read_notification_options(Json::object());
  ASSERT_TRUE(empty.ok());
  // Absent members stay empty optionals, which lets a caller tell a missing title from an empty
  // one.
  EXPECT_FALSE(empty->title || empty->body || empty->sound);
}

TEST(NotificationOptions, AcceptsEveryMemberOfTheRightType) {
  const Json full = {
      {"id", 2147483647},
      {"channelId", "c"},
      {"title", "t"},
      {"body", "b"},
      {"largeBody", "lb"},
      {"summary", "s"},
      {"actionTypeId", "a"},
      {"group", "g"},
      {"groupSummary", true},
      {"sound", "NSUserNotificationDefaultSoundName"},
      {"inboxLines", {"uno", "dos"}},
      {"icon", "i"},
      {"largeIcon", "li"},
      {"iconColor", "#fff"},
      {"attachments",
       {{{"id", "a1"}, {"url", "https://a.test/x.png"}}, {{"id", "a2"}, {"url", "asset:///y"}}}},
      {"extra", {{"k", {1, 2}}}},
      {"ongoing", false},
      {"autoCancel", true},
      {"silent", false},
      {"schedule",
       {{"at", "2025-01-31T10:00:00Z"}, {"repeating", false}, {"allowWhileIdle", true}}},
  };
  EXPECT_EQ(outcome(full), "ok");
}

TEST(NotificationOptions, NamesTheMemberOfTheWrongType) {
  struct Case {
    Json options;
    std::string reason;
  };
  // An id is checked for being a number, then an integer, then in range, each step with its own
  // message. List items are named by an index from zero, so {"uno", 2} blames `inboxLines[1]`, and
  // a member inside an item follows after a dot. A missing `url` is blamed on the attachment
  // itself. "x.png" is a string but has no scheme, so it is refused as relative. Brace depth
  // matters in these literals: a list of name and value pairs becomes an object, so an array of
  // one object needs another pair around it.
  const std::vector<Case> cases = {
      {Json("texto"), "type must be object, but is string"},
      {Json::array(), "type must be object, but is array"},
      {Json{{"id", "7"}}, "member `id`: type must be number, but is string"},
      {Json{{"id", 1.5}},
       "member `id`: type must be an integer, but is a floating-point number 1.5"},
      {Json{{"id", 2147483648LL}},
       "member `id`: number 2147483648 is out of range (-2147483648 to 2147483647)"},
      {Json{{"id", -2147483649LL}},
       "member `id`: number -2147483649 is out of range (-2147483648 to 2147483647)"},
      {Json{{"title", 5}}, "member `title`: type must be string, but is number"},
      {Json{{"body", false}}, "member `body`: type must be string, but is boolean"},
      {Json{{"channelId", Json::object()}},
       "member `channelId`: type must be string, but is object"},
      {Json{{"iconColor", 1}}, "member `iconColor`: type must be string, but is number"},
      {Json{{"silent", "yes"}}, "member `silent`: type must be boolean, but is string"},
      {Json{{"groupSummary", 1}}, "member `groupSummary`: type must be boolean, but is number"},
      {Json{{"inboxLines", "uno"}}, "member `inboxLines`: type must be array, but is string"},
      {Json{{"inboxLines", {"uno", 2}}},
       "member `inboxLines[1]`: type must be string, but is number"},
      {Json{{"attachments", {{{"id", "a"}}}}}, "member `attachments[0]`: missing field `url`"},
      {Json{{"attachments", {{{"id", 1}, {"url", "https://a/"}}}}},
       "member `attachments[0].id`: type must be string, but is number"},
      {Json{{"attachments", {{{"id", "a"}, {"url", "x.png"}}}}},
       "member `attachments[0].url`: relative URL without a base"},
      {Json{{"attachments", {"x"}}}, "member `attachments[0]`: type must be object, but is string"},
      {Json{{"extra", {1}}}, "member `extra`: type must be object, but is array"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.options), c.reason) << c.options.dump();
}

TEST(NotificationOptions, Schedule) {
  struct Case {
    Json schedule;
    std::string reason;  // "ok" when accepted
  };
  // A schedule needs exactly one of `at`, `every` and `interval`; having none and having two give
  // the same message. An empty `interval` is enough, since its fields are optional. `count` starts
  // at 1, so 0 is out of range. 2024-02-29 exists and 2025-02-29 does not, and second 60 is
  // accepted as a leap second.
  const std::vector<Case> cases = {
      {Json{{"at", "2024-02-29T23:59:60.123+01:00"}}, "ok"},
      {Json{{"at", "2025-06-01t08:00:00z"}, {"repeating", true}}, "ok"},
      {Json{{"every", "twoWeeks"}, {"count", 3}}, "ok"},
      {Json{{"every", "day"}, {"allowWhileIdle", false}}, "ok"},
      {Json{{"interval", {{"hour", 9}, {"minute", 30}, {"weekday", 1}}}}, "ok"},
      {Json{{"interval", Json::object()}}, "ok"},
      {Json{{"at", "2025-01-01T00:00:00Z"}, {"desconocido", 1}}, "ok"},
      {Json("mañana"), "member `schedule`: type must be object, but is string"},
      {Json::object(), "member `schedule`: expected exactly one of `at`, `every`, `interval`"},
      {Json{{"at", "2025-01-01T00:00:00Z"}, {"every", "day"}},
       "member `schedule`: expected exactly one of `at`, `every`, `interval`"},
      {Json{{"at", 1700000000}}, "member `schedule.at`: type must be string, but is number"},
      {Json{{"at", "2025-02-29T00:00:00Z"}},
       "member `schedule.at`: not an RFC 3339 date-time: \"2025-02-29T00:00:00Z\""},
      {Json{{"at", "2025-01-01T00:00:00Z"}, {"repeating", "no"}},
       "member `schedule.repeating`: type must be boolean, but is string"},
      {Json{{"every", "fortnight"}}, "member `schedule.every`: unknown unit \"fortnight\""},
      {Json{{"every", "day"}, {"count", 0}},
       "member `schedule.count`: number 0 is out of range (1 to 2147483647)"},
      {Json{{"interval", {{"month", 13}}}},
       "member `schedule.interval.month`: number 13 is out of range (1 to 12)"},
      {Json{{"interval", {{"second", "0"}}}},
       "member `schedule.interval.second`: type must be number, but is string"},
      {Json{{"interval", 5}}, "member `schedule.interval`: type must be object, but is number"},
      {Json{{"every", "day"}, {"allowWhileIdle", 1}},
       "member `schedule.allowWhileIdle`: type must be boolean, but is number"},
  };
  // The schedule is wrapped in full options, so the messages carry the `schedule.` path that a
  // page would see.
  for (const Case& c : cases)
    EXPECT_EQ(outcome(Json{{"schedule", c.schedule}}), c.reason) << c.schedule.dump();
}

TEST(Rfc3339DateTime, Table) {
  // The calendar is checked as well as the shape: 2000 is divisible by 400 and has a February 29,
  // while 1900 is divisible by 100 but not by 400 and has none. A dot must be followed by a digit,
  // an offset needs its colon and an hour below 24, and a zone has to be given. Nothing may follow
  // the zone, so a valid time with a stray `x` fails.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"2025-01-31T10:00:00Z", true},
      {"2025-01-31T10:00:00.5-03:30", true},
      {"2000-02-29T00:00:00Z", true},
      {"1900-02-29T00:00:00Z", false},
      {"2025-04-31T00:00:00Z", false},
      {"2025-00-10T00:00:00Z", false},
      {"2025-01-31T24:00:00Z", false},
      {"2025-01-31T10:60:00Z", false},
      {"2025-01-31T10:00:61Z", false},
      {"2025-01-31 10:00:00Z", false},
      {"2025-01-31T10:00:00", false},
      {"2025-01-31T10:00:00.Z", false},
      {"2025-01-31T10:00:00+0100", false},
      {"2025-01-31T10:00:00+24:00", false},
      {"2025-01-31T10:00:00Zx", false},
      {"2025-1-31T10:00:00Z", false},
      {"", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_rfc3339_date_time(text), valid) << text;
}

}  // namespace
}  // namespace qos::bridge::notification
