/*
 * Pins down how commands read their arguments, headers and channels, and how results, resources
 * and event targets behave. The argument tests share one path: make_call() wraps a JSON or bytes
 * body in a CommandCall on a fresh RecordingHost, a typed reader pulls out one key, and the value
 * or the exact error text is compared. The channel lifetime test instead looks at what the host
 * recorded. Many cases sit in tables, so a new rule is usually one more row.
 */
#include "bridge/service.h"

#include <gtest/gtest.h>

#include "unit/bridge/recording_host.h"

namespace qos::bridge {
namespace {

using testing::RecordingHost;

// Builds a call in which only the command name and body vary. The X-Extra header is there for the
// header test. The command name matters even where nothing runs, because argument errors quote it.
CommandCall make_call(RecordingHost& host, std::string command, Body body) {
  return CommandCall({.service = "svc",
                      .command = std::move(command),
                      .body = std::move(body),
                      .headers = {{"X-Extra", "1"}},
                      .webview_label = "main",
                      .window_label = "main",
                      .scope = {}},
                     host);
}

// Turns an unexpected success into the text "<ok>", so the comparison fails readably and error()
// is never asked of a successful result.
std::string failure_of(const Result<std::string>& r) { return r.ok() ? "<ok>" : r.error().message; }

TEST(CommandCallArgs, RequiredStringFailureTexts) {
  RecordingHost host;
  struct Case {
    const char* name;
    Body body;
    std::string expected;
  };
  // An array or null body reads as an object without the key, while a bytes body has its own text.
  // A key that is present but null is a type error here, unlike for an optional argument.
  const std::vector<Case> cases = {
      {"missing key", Json::object(),
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {"body not an object", Json::array({1}),
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {"null body", Json(nullptr),
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {"bytes body", Bytes{1, 2, 3},
       "invalid args `url` for command `open_url`: command open_url expected a value for key url "
       "but the IPC call used a bytes payload"},
      {"wrong type", Json{{"url", 5}},
       "invalid args `url` for command `open_url`: type must be string, but is number"},
      {"null value", Json{{"url", nullptr}},
       "invalid args `url` for command `open_url`: type must be string, but is null"},
  };
  for (const Case& c : cases) {
    CommandCall call = make_call(host, "open_url", c.body);
    EXPECT_EQ(failure_of(call.arg<std::string>("url")), c.expected) << c.name;
  }
}

TEST(CommandCallArgs, ReadsValueAndIgnoresExtraKeys) {
  RecordingHost host;
  CommandCall call = make_call(host, "open_url", Json{{"url", "https://x/"}, {"extra", true}});
  Result<std::string> url = call.arg<std::string>("url");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(*url, "https://x/");
}

TEST(CommandCallArgs, OptionalMissingOrNullIsAbsent) {
  RecordingHost host;
  // Three forms of absence: no key, a null value and a null body. Each must give a successful
  // result holding an empty optional, so ok() and has_value() are checked separately.
  for (Json body : {Json::object(), Json{{"with", nullptr}}, Json(nullptr)}) {
    CommandCall call = make_call(host, "open_url", body);
    Result<std::optional<std::string>> with = call.optional_arg<std::string>("with");
    ASSERT_TRUE(with.ok()) << body.dump();
    EXPECT_FALSE(with->has_value()) << body.dump();
  }
  CommandCall present = make_call(host, "open_url", Json{{"with", "firefox"}});
  EXPECT_EQ(present.optional_arg<std::string>("with")->value_or(""), "firefox");

  // Optional covers absence only; a present value of the wrong type still fails, with the same
  // wording as a required argument.
  CommandCall wrong = make_call(host, "open_url", Json{{"with", 1}});
  ASSERT_FALSE(wrong.optional_arg<std::string>("with").ok());
  EXPECT_EQ(wrong.optional_arg<std::string>("with").error().message,
            "invalid args `with` for command `open_url`: type must be string, but is number");

  // A bytes body is an error even for an optional key, whereas a null body counts as absent.
  CommandCall bytes = make_call(host, "open_url", Bytes{1});
  EXPECT_FALSE(bytes.optional_arg<std::string>("with").ok());
}

TEST(CommandCallArgs, IntegersAreCheckedForKindAndRange) {
  RecordingHost host;
  struct Case {
    Json value;
    bool ok;
    std::string reason;
  };
  // The rows sit on both limits of a signed 32-bit integer and one past the upper one: 2147483647
  // is read, 2147483648 is refused with the range in the message. A fraction is refused, not
  // rounded, and neither true nor "3" is converted to a number.
  const std::vector<Case> cases = {
      {3, true, ""},
      {-2147483648LL, true, ""},
      {2147483647, true, ""},
      {2147483648LL, false,
       "number 2147483648 is out of range for the expected signed integer "
       "(-2147483648 to 2147483647)"},
      {3.5, false, "type must be an integer, but is a floating-point number 3.5"},
      {true, false, "type must be number, but is boolean"},
      {"3", false, "type must be number, but is string"},
  };
  for (const Case& c : cases) {
    CommandCall call = make_call(host, "exit", Json{{"code", c.value}});
    Result<std::int32_t> code = call.arg<std::int32_t>("code");
    EXPECT_EQ(code.ok(), c.ok) << c.value.dump();
    // EXPECT_EQ does not stop the test, so both flags are checked before touching error() here or
    // the value below.
    if (!c.ok && !code.ok()) {
      EXPECT_EQ(code.error().message, "invalid args `code` for command `exit`: " + c.reason);
    }
    if (c.ok && code.ok()) {
      // The expected side is read as 64 bits, so it cannot be narrowed in the same way as the
      // value under test.
      EXPECT_EQ(*code, c.value.get<std::int64_t>());
    }
  }
  // A negative number must fail for an unsigned type instead of wrapping to 4294967295.
  CommandCall negative = make_call(host, "close", Json{{"rid", -1}});
  EXPECT_FALSE(negative.arg<std::uint32_t>("rid").ok());
}

TEST(CommandCallArgs, DurationsAreCappedAtADayAndStillChecked) {
  RecordingHost host;
  using std::chrono::milliseconds;
  const milliseconds day = std::chrono::hours(24);
  struct Case {
    Json value;
    std::optional<milliseconds> read;  // nullopt: the argument error
  };
  // A day is 24 * 60 * 60 * 1000 = 86400000 ms, so 86400001 already reads as a day. Counts from
  // 2^63 up do not fit a signed 64-bit integer; converted before the cap they would turn negative
  // and slip under it. 2^64 fits no 64-bit integer, so it is parsed from text, and it is refused
  // like 1.5, not capped.
  const std::vector<Case> cases = {
      {0, milliseconds(0)},
      {1, milliseconds(1)},
      {86400000, day},
      {86400001, day},
      {9007199254740992ULL, day},      // 2^53
      {9223372036854775808ULL, day},   // 2^63: the count that wrapped
      {18446744073709551615ULL, day},  // 2^64 - 1
      {-1, std::nullopt},
      {Json::parse("18446744073709551616"), std::nullopt},  // 2^64
      {1.5, std::nullopt},
      {"5", std::nullopt},
  };
  for (const Case& c : cases) {
    CommandCall call = make_call(host, "check", Json{{"timeout", c.value}});
    auto read = call.optional_duration_arg("timeout");
    // Stops the test on a mismatch, so in the branches below *c.read is set exactly when the read
    // succeeded.
    ASSERT_EQ(read.ok(), c.read.has_value()) << c.value.dump();
    if (read.ok()) {
      EXPECT_EQ(read->value(), *c.read) << c.value.dump();
    } else {
      // Only the prefix is compared, since the reason after it differs between rows.
      EXPECT_TRUE(read.error().message.starts_with("invalid args `timeout` for command `check`: "))
          << read.error().message;
    }
  }
  CommandCall absent = make_call(host, "check", Json{{"timeout", nullptr}});
  ASSERT_TRUE(absent.optional_duration_arg("timeout").ok());
  EXPECT_FALSE(absent.optional_duration_arg("timeout")->has_value());
}

TEST(CommandCallArgs, HeadersAreCaseInsensitive) {
  RecordingHost host;
  CommandCall call = make_call(host, "x", Json::object());
  // make_call() stores the header as "X-Extra"; the lookup uses another case on purpose.
  EXPECT_EQ(call.header("x-extra").value_or(""), "1");
  EXPECT_FALSE(call.header("X-Missing").has_value());
}

TEST(CommandCallChannel, ParsesIdAndRejectsOtherValues) {
  RecordingHost host;
  {
    // 4294967295 is 2^32 - 1, the largest id a 32-bit callback can hold; the list below has
    // 4294967296, one more, which must be refused instead of wrapping to 0.
    CommandCall call = make_call(host, "download", Json{{"onEvent", "__CHANNEL__:4294967295"}});
    Result<Channel> channel = call.channel_arg("onEvent");
    ASSERT_TRUE(channel.ok());
    EXPECT_EQ(channel->callback_id(), 4294967295u);
  }
  // In order: no digits, trailing characters after digits, an id out of range, a wrong prefix, and
  // a value that is not a string.
  for (Json bad : {Json("__CHANNEL__:"), Json("__CHANNEL__:12x"), Json("__CHANNEL__:4294967296"),
                   Json("channel:1"), Json(7)}) {
    CommandCall call = make_call(host, "download", Json{{"onEvent", bad}});
    Result<Channel> channel = call.channel_arg("onEvent");
    ASSERT_FALSE(channel.ok()) << bad.dump();
    // The message shows a string without quotes, which dump() would add; other values appear as
    // their JSON text.
    std::string shown = bad.is_string() ? bad.get<std::string>() : bad.dump();
    EXPECT_EQ(channel.error().message, "invalid channel value `" + shown +
                                           "`, expected a string in the `__CHANNEL__:ID` format");
  }
  // An absent key gives the ordinary missing-argument error, not the channel format error.
  CommandCall missing = make_call(host, "download", Json::object());
  EXPECT_EQ(missing.channel_arg("onEvent").error().message,
            "invalid args `onEvent` for command `download`: command download missing required "
            "key onEvent");
}

TEST(Channel, NumbersMessagesAndEndsWhenLastCopyGoes) {
  RecordingHost host;
  {
    Channel channel(host, "main", "https://panel.test", 9);
    // Both copies share one message counter: the send on channel gets index 0, the send on copy
    // gets 1. The inner scope destroys both before the checks, because the end is delivered only
    // when the last copy goes.
    Channel copy = channel;
    channel.send(Json{{"event", "Started"}});
    copy.send(Bytes{1, 2});
  }
  // Two messages and a single end; an end per copy would make four.
  ASSERT_EQ(host.channel.size(), 3u);
  EXPECT_EQ(host.channel[0].index, 0u);
  EXPECT_EQ(std::get<Json>(host.channel[0].message)["event"], "Started");
  EXPECT_EQ(host.channel[1].index, 1u);
  EXPECT_EQ(std::get<Bytes>(host.channel[1].message), (Bytes{1, 2}));
  EXPECT_TRUE(host.channel[2].end);
  // The end takes the next index after the last message, so it has a place in the same sequence.
  EXPECT_EQ(host.channel[2].index, 2u);
  EXPECT_EQ(host.channel[2].callback, 9u);
}

TEST(CommandResult, KeepsTheKindOfAnswer) {
  // A null answer is a success carrying JSON null, distinct from a failure.
  CommandResult null_answer = nullptr;
  EXPECT_TRUE(null_answer.ok());
  EXPECT_TRUE(null_answer.json().is_null());
  CommandResult bytes = Bytes{7};
  EXPECT_TRUE(bytes.is_bytes());
  CommandResult failure = make_error("nope");
  EXPECT_FALSE(failure.ok());
  EXPECT_EQ(failure.error().message, "nope");
}

// Two unrelated resource types, so that a lookup can find an id and still ask for the wrong type.
struct Thing : Resource {
  int n = 0;
};
struct Other : Resource {};

TEST(ResourceTable, TypedGetTakeAndClose) {
  ResourceTable table;
  auto thing = std::make_shared<Thing>();
  thing->n = 5;
  ResourceId a = table.add(thing);
  ResourceId b = table.add(std::make_shared<Other>());
  EXPECT_NE(a, b);
  ASSERT_NE(table.get<Thing>(a), nullptr);
  EXPECT_EQ(table.get<Thing>(a)->n, 5);
  EXPECT_EQ(table.get<Thing>(b), nullptr) << "wrong kind of resource";
  // Relies on neither add() above having returned 99.
  EXPECT_EQ(table.get<Thing>(99), nullptr);
  EXPECT_TRUE(table.close(a));
  // Closing the same id twice is harmless and reports false the second time.
  EXPECT_FALSE(table.close(a));
  EXPECT_EQ(table.get<Thing>(a), nullptr);
}

TEST(EventTargetJson, ReadsEveryKindAndRejectsMalformed) {
  struct Case {
    Json json;
    bool ok;
    EventTarget expected;
  };
  using K = EventTarget::Kind;
  // Any and App carry no label, so theirs reads as empty. The refused rows are a Window without
  // its label, an unknown kind, and a plain string in place of an object.
  const std::vector<Case> cases = {
      {{{"kind", "Any"}}, true, {K::kAny, ""}},
      {{{"kind", "App"}}, true, {K::kApp, ""}},
      {{{"kind", "AnyLabel"}, {"label", "main"}}, true, {K::kAnyLabel, "main"}},
      {{{"kind", "Window"}, {"label", "main"}}, true, {K::kWindow, "main"}},
      {{{"kind", "Webview"}, {"label", "w"}}, true, {K::kWebview, "w"}},
      {{{"kind", "WebviewWindow"}, {"label", "w"}}, true, {K::kWebviewWindow, "w"}},
      {{{"kind", "Window"}}, false, {}},
      {{{"kind", "Tray"}}, false, {}},
      {"Any", false, {}},
  };
  for (const Case& c : cases) {
    Result<EventTarget> target = event_target_from_json(c.json);
    ASSERT_EQ(target.ok(), c.ok) << c.json.dump();
    if (c.ok) {
      EXPECT_EQ(*target, c.expected) << c.json.dump();
      // Writing the target back must give the input exactly, so Any and App must be written
      // without a label key.
      EXPECT_EQ(event_target_to_json(*target), c.json);
    }
  }
}

TEST(EventTargetMatch, ListenerAndSentTargets) {
  using K = EventTarget::Kind;
  struct Case {
    EventTarget listener, sent;
    bool receives;
  };
  // kAny matches from either side. kAnyLabel, also from either side, matches a target with the
  // same label whatever its kind, but not kApp, which has no label. Otherwise kind and label must
  // both agree: window "main" does not receive what is sent to webview "main".
  const std::vector<Case> cases = {
      {{K::kAny, ""}, {K::kWindow, "main"}, true},
      {{K::kWindow, "main"}, {K::kWindow, "main"}, true},
      {{K::kWindow, "main"}, {K::kWindow, "other"}, false},
      {{K::kWindow, "main"}, {K::kWebview, "main"}, false},
      {{K::kAnyLabel, "main"}, {K::kWebview, "main"}, true},
      {{K::kAnyLabel, "main"}, {K::kApp, ""}, false},
      {{K::kWebview, "main"}, {K::kAnyLabel, "main"}, true},
      {{K::kApp, ""}, {K::kAny, ""}, true},
      {{K::kApp, ""}, {K::kWindow, "main"}, false},
  };
  // The failure text reads listener <- sent; the order matters, as receives() is called on the
  // listener.
  for (const Case& c : cases)
    EXPECT_EQ(c.listener.receives(c.sent), c.receives)
        << event_target_to_json(c.listener).dump() << " <- " << event_target_to_json(c.sent).dump();
}

}  // namespace
}  // namespace qos::bridge
