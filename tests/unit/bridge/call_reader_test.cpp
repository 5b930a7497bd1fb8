#include "bridge/call_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qos::bridge {
namespace {

constexpr std::string_view kKey = "0123456789abcdefghij";
const CallerFacts kCaller{"https://panel.test/app", "main", "main"};

// A message the bootstrap would send, with `changes` applied: a null value
// in `changes` removes that member.
std::string message(const Json& changes = Json::object()) {
  Json m = {{"invokeKey", kKey},
            {"callback", 11},
            {"error", 22},
            {"cmd", "plugin:opener|open_url"},
            {"headers", Json::object()},
            {"json", R"({"url":"https://x/"})"}};
  for (const auto& [k, v] : changes.items()) {
    if (v.is_null()) m.erase(k);
    else m[k] = v;
  }
  return m.dump();
}

std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

enum class Outcome { kCall, kRefused, kDroppedWrongKey, kDroppedSilently, kPreflight };

Outcome outcome_of(const ReadCall& read) {
  if (std::holds_alternative<BridgeCall>(read)) return Outcome::kCall;
  if (std::holds_alternative<RefusedCall>(read)) return Outcome::kRefused;
  if (std::holds_alternative<Preflight>(read)) return Outcome::kPreflight;
  return std::get<DroppedCall>(read).wrong_key ? Outcome::kDroppedWrongKey
                                               : Outcome::kDroppedSilently;
}

const char* name_of(Outcome o) {
  switch (o) {
    case Outcome::kCall: return "call";
    case Outcome::kRefused: return "refused";
    case Outcome::kDroppedWrongKey: return "dropped (wrong key)";
    case Outcome::kDroppedSilently: return "dropped silently";
    case Outcome::kPreflight: return "preflight";
  }
  return "?";
}

struct HostileCase {
  std::string name;
  std::string text;
  Outcome expected;
  std::string refusal = {};  // the whole failure text, when refused
};

TEST(CallReaderTest, HostileHandlerMessages) {
  const std::string huge(kMaxCallBodyBytes + 1, ' ');
  const std::vector<HostileCase> cases = {
      // Not a record at all: no key to check.
      {"empty text", "", Outcome::kDroppedWrongKey},
      {"not JSON", "{cmd:", Outcome::kDroppedWrongKey},
      {"null", "null", Outcome::kDroppedWrongKey},
      {"number", "5", Outcome::kDroppedWrongKey},
      {"string", "\"x\"", Outcome::kDroppedWrongKey},
      {"array", "[1,2]", Outcome::kDroppedWrongKey},
      {"deep array", nested(100000), Outcome::kDroppedWrongKey},
      {"deep object", std::string(100000, '{'), Outcome::kDroppedWrongKey},
      // The key first, whatever else is wrong.
      {"only cmd 5", R"({"cmd":5})", Outcome::kDroppedWrongKey},
      {"only callback", R"({"callback":"x"})", Outcome::kDroppedWrongKey},
      {"only bytes", R"({"bytes":["a"]})", Outcome::kDroppedWrongKey},
      {"no key", message({{"invokeKey", nullptr}}), Outcome::kDroppedWrongKey},
      {"key number", message({{"invokeKey", 5}}), Outcome::kDroppedWrongKey},
      {"key array", message({{"invokeKey", Json::array({kKey})}}), Outcome::kDroppedWrongKey},
      {"key object", message({{"invokeKey", Json{{"k", kKey}}}}), Outcome::kDroppedWrongKey},
      {"key true", message({{"invokeKey", true}}), Outcome::kDroppedWrongKey},
      {"wrong key", message({{"invokeKey", "0123456789abcdefghiX"}}), Outcome::kDroppedWrongKey},
      {"key prefix", message({{"invokeKey", "0123456789"}}), Outcome::kDroppedWrongKey},
      {"empty key", message({{"invokeKey", ""}}), Outcome::kDroppedWrongKey},
      {"wrong key, bad cmd", message({{"invokeKey", "x"}, {"cmd", 5}}), Outcome::kDroppedWrongKey},
      // Then someone to answer.
      {"no callback", message({{"callback", nullptr}}), Outcome::kDroppedSilently},
      {"no error", message({{"error", nullptr}}), Outcome::kDroppedSilently},
      {"callback text", message({{"callback", "11"}}), Outcome::kDroppedSilently},
      {"callback negative", message({{"callback", -1}}), Outcome::kDroppedSilently},
      {"error negative", message({{"error", -22}}), Outcome::kDroppedSilently},
      {"callback fraction", message({{"callback", 1.5}}), Outcome::kDroppedSilently},
      {"callback 2^32", message({{"callback", 4294967296ULL}}), Outcome::kDroppedSilently},
      {"callback huge",
       R"({"invokeKey":"0123456789abcdefghij","callback":1e300,"error":2,"cmd":"a"})",
       Outcome::kDroppedSilently},
      {"callback 2^64",
       R"({"invokeKey":"0123456789abcdefghij","callback":18446744073709551616,"error":2,"cmd":"a"})",
       Outcome::kDroppedSilently},
      {"callback null",
       R"({"invokeKey":"0123456789abcdefghij","callback":null,"error":2,"cmd":"a"})",
       Outcome::kDroppedSilently},
      {"callback array", message({{"callback", Json::array({11})}}), Outcome::kDroppedSilently},
      {"callback object", message({{"callback", Json::object()}}), Outcome::kDroppedSilently},
      {"callback bool", message({{"callback", true}}), Outcome::kDroppedSilently},
      // A right key and ids: every other malformed field is answered.
      {"cmd missing", message({{"cmd", nullptr}}), Outcome::kRefused,
       "invalid args `cmd` for command ``: the call names no command"},
      {"cmd number", message({{"cmd", 5}}), Outcome::kRefused,
       "invalid args `cmd` for command ``: type must be string, but is number"},
      {"cmd array", message({{"cmd", Json::array({"plugin:a|b"})}}), Outcome::kRefused,
       "invalid args `cmd` for command ``: type must be string, but is array"},
      {"cmd object", message({{"cmd", Json::object()}}), Outcome::kRefused,
       "invalid args `cmd` for command ``: type must be string, but is object"},
      {"cmd deep", message({{"cmd", Json::parse(nested(200))}}), Outcome::kRefused,
       "invalid args `cmd` for command ``: the value is nested deeper than 128 levels"},
      {"headers text", message({{"headers", "a"}}), Outcome::kRefused,
       "invalid args `headers` for command `open_url`: type must be object, but is string"},
      {"headers array", message({{"headers", Json::array({"a", "b"})}}), Outcome::kRefused,
       "invalid args `headers` for command `open_url`: type must be object, but is array"},
      {"header value number", message({{"headers", Json{{"X-A", 1}}}}), Outcome::kRefused,
       "invalid args `headers` for command `open_url`: header X-A: type must be string, but is "
       "number"},
      {"header value object", message({{"headers", Json{{"X-A", Json::object()}}}}),
       Outcome::kRefused,
       "invalid args `headers` for command `open_url`: header X-A: type must be string, but is "
       "object"},
      {"headers deep", message({{"headers", Json{{"a", Json::parse(nested(300))}}}}),
       Outcome::kRefused,
       "invalid args `headers` for command `open_url`: the value is nested deeper than 128 levels"},
      {"bytes text", message({{"bytes", "abc"}}), Outcome::kRefused,
       "invalid args `bytes` for command `open_url`: type must be array, but is string"},
      {"bytes of texts", message({{"bytes", Json::array({"a"})}}), Outcome::kRefused,
       "invalid args `bytes` for command `open_url`: every element must be an integer from 0 to "
       "255, "
       "but one is string"},
      {"byte 256", message({{"bytes", Json::array({1, 256})}}), Outcome::kRefused,
       "invalid args `bytes` for command `open_url`: every element must be an integer from 0 to "
       "255, "
       "but one is 256"},
      {"byte negative", message({{"bytes", Json::array({-1})}}), Outcome::kRefused,
       "invalid args `bytes` for command `open_url`: every element must be an integer from 0 to "
       "255, "
       "but one is -1"},
      {"byte fraction", message({{"bytes", Json::array({0.5})}}), Outcome::kRefused,
       "invalid args `bytes` for command `open_url`: every element must be an integer from 0 to "
       "255, "
       "but one is 0.5"},
      {"byte null", message({{"bytes", Json::array({nullptr})}}), Outcome::kRefused,
       "invalid args `bytes` for command `open_url`: every element must be an integer from 0 to "
       "255, "
       "but one is null"},
      {"bytes nested", message({{"bytes", Json::array({Json::array({1})})}}), Outcome::kRefused,
       "invalid args `bytes` for command `open_url`: every element must be an integer from 0 to "
       "255, "
       "but one is array"},
      {"json number", message({{"json", 5}}), Outcome::kRefused,
       "invalid args `json` for command `open_url`: type must be string, but is number"},
      {"json object", message({{"json", Json{{"url", "https://x/"}}}}), Outcome::kRefused,
       "invalid args `json` for command `open_url`: type must be string, but is object"},
      {"json not JSON", message({{"json", "{url:"}}), Outcome::kRefused,
       "invalid args `json` for command `open_url`: the body is not valid JSON text"},
      {"json deep", message({{"json", nested(129)}}), Outcome::kRefused,
       "invalid args `json` for command `open_url`: the value is nested deeper than 128 levels"},
      {"json very deep", message({{"json", nested(1000000)}}), Outcome::kRefused,
       "invalid args `json` for command `open_url`: the value is nested deeper than 128 levels"},
      {"json huge", message({{"json", huge}}), Outcome::kRefused,
       "invalid args `json` for command `open_url`: the value is larger than the 16777216 bytes a "
       "call "
       "may carry"},
      // Well-formed calls.
      {"json at the depth limit", message({{"json", nested(128)}}), Outcome::kCall},
      {"no body", message({{"json", nullptr}}), Outcome::kCall},
      {"headers null",
       R"({"invokeKey":"0123456789abcdefghij","callback":1,"error":2,"cmd":"a","headers":null})",
       Outcome::kCall},
      {"extra members", message({{"other", Json::array({1, 2})}, {"payload", 5}}), Outcome::kCall},
      {"callback 0 and 2^32-1", message({{"callback", 0}, {"error", 4294967295ULL}}),
       Outcome::kCall},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    ReadCall read = read_handler_message(c.text, kKey, kCaller);
    EXPECT_EQ(name_of(outcome_of(read)), std::string(name_of(c.expected)));
    if (c.expected == Outcome::kRefused && outcome_of(read) == Outcome::kRefused) {
      const RefusedCall& refused = std::get<RefusedCall>(read);
      EXPECT_EQ(refused.text, c.refusal);
      EXPECT_EQ(refused.callback, 11u);
      EXPECT_EQ(refused.error, 22u);
    }
  }
}

TEST(CallReaderTest, AHugeByteArrayIsRefusedWithoutBuildingIt) {
  std::string text =
      R"({"invokeKey":"0123456789abcdefghij","callback":1,"error":2,"cmd":"plugin:a|b","bytes":[)";
  const std::size_t count = kMaxCallBodyBytes + 1;
  text.reserve(text.size() + count * 2 + 2);
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "7" : ",7";
  text += "]}";
  ReadCall read = read_handler_message(text, kKey, kCaller);
  ASSERT_TRUE(std::holds_alternative<RefusedCall>(read));
  EXPECT_EQ(std::get<RefusedCall>(read).text,
            "invalid args `bytes` for command `b`: the value is larger than the 16777216 bytes a "
            "call may carry");
}

TEST(CallReaderTest, AHandlerMessageIsBoundedAsAWhole) {
  const std::string head = R"({"invokeKey":"0123456789abcdefghij","callback":11,"error":22,)"
                           R"("cmd":"plugin:a|b","json":"{}")";
  // Members named to come before the key, each holding `count` numbers.
  auto with_members = [&](int members, std::size_t count) {
    std::string text = "{";
    for (int m = 0; m < members; ++m) {
      text += "\"a" + std::to_string(m) + "\":[";
      for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "7" : ",7";
      text += "],";
    }
    return text + head.substr(1) + "}";
  };
  auto bytes_body = [&](std::size_t count) {
    std::string text = head + R"(,"headers":{"X-A":"1","X-B":"2"},"bytes":[)";
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "7" : ",7";
    return text + "]}";
  };
  auto padded_to = [&](std::size_t size) {
    std::string text = head + "}";
    text.insert(text.size() - 1, size - text.size(), ' ');
    return text;
  };
  // The shipped limits at a thousandth of their size; the same arithmetic.
  const std::size_t body = kMaxCallBodyBytes / 1024;
  const HandlerMessageLimits small{.message_bytes = 6 * body + 64,
                                   .values = body + (kMaxHandlerMessageValues - kMaxCallBodyBytes),
                                   .member_values = body};
  const std::size_t half = body / 2 + 4096;
  const std::vector<HostileCase> cases = {
      {"text at the length limit", padded_to(small.message_bytes), Outcome::kCall},
      {"text past the length limit", padded_to(small.message_bytes + 1), Outcome::kDroppedWrongKey},
      {"a body of bytes at the limit, with headers", bytes_body(body), Outcome::kCall},
      {"a body of bytes past the limit", bytes_body(body + 1), Outcome::kRefused},
      // Each member under the body limit, together over it: nothing after
      // them is read, the key neither.
      {"two members of half the limit each", with_members(2, half), Outcome::kDroppedWrongKey},
      {"one member of half the limit", with_members(1, half), Outcome::kCall},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(name_of(outcome_of(read_handler_message(c.text, kKey, kCaller, small))),
              std::string(name_of(c.expected)));
  }
}

TEST(CallReaderTest, AWellFormedMessageBecomesACall) {
  ReadCall read = read_handler_message(
      message({{"headers", Json{{"X-Quintara-Channel-Id", "7"}, {"X-Quintara-Invoke-Key", "no"}}}}),
      kKey, kCaller);
  ASSERT_TRUE(std::holds_alternative<BridgeCall>(read));
  const BridgeCall& call = std::get<BridgeCall>(read);
  EXPECT_EQ(call.command, "plugin:opener|open_url");
  EXPECT_EQ(call.callback, 11u);
  EXPECT_EQ(call.error, 22u);
  EXPECT_EQ(std::get<Json>(call.body), (Json{{"url", "https://x/"}}));
  EXPECT_EQ(call.invoke_key, kKey);
  EXPECT_EQ(call.page_url, "https://panel.test/app");
  EXPECT_EQ(call.window_label, "main");
  EXPECT_EQ(call.webview_label, "main");
  EXPECT_EQ(call.headers.size(), 1u) << "transport headers never reach a command";
  EXPECT_EQ(call.headers.at("x-quintara-channel-id"), "7");

  ReadCall bytes =
      read_handler_message(message({{"bytes", Json::array({0, 7, 255})}}), kKey, kCaller);
  ASSERT_TRUE(std::holds_alternative<BridgeCall>(bytes));
  EXPECT_EQ(std::get<Bytes>(std::get<BridgeCall>(bytes).body), (Bytes{0, 7, 255}));
}

SchemeRequest request(std::vector<std::pair<std::string, std::string>> changes = {},
                      std::string body = R"({"url":"https://x/"})") {
  SchemeRequest r;
  r.method = "POST";
  r.path = "/plugin%3Aopener%7Copen_url";
  r.headers = {{"X-Quintara-Invoke-Key", std::string(kKey)},
               {"X-Quintara-Callback", "11"},
               {"X-Quintara-Error", "22"},
               {"Content-Type", "application/json"},
               {"Origin", "https://panel.test"}};
  for (const auto& change : changes) {
    const auto& [name, value] = change;
    std::erase_if(r.headers, [&](const auto& h) { return h.first == change.first; });
    if (value != "<none>") r.headers.emplace_back(name, value);
  }
  r.body.assign(body.begin(), body.end());
  return r;
}

TEST(CallReaderTest, HostileSchemeRequests) {
  struct Case {
    std::string name;
    SchemeRequest request;
    Outcome expected;
    std::string refusal = {};
  };
  SchemeRequest options = request();
  options.method = "OPTIONS";
  SchemeRequest get = request();
  get.method = "GET";
  SchemeRequest bad_escape = request();
  bad_escape.path = "/plugin%3";
  SchemeRequest bad_hex = request();
  bad_hex.path = "/plugin%zz";
  SchemeRequest huge = request({}, std::string(kMaxCallBodyBytes + 1, ' '));
  SchemeRequest keyless_get = get;
  keyless_get.headers.clear();
  SchemeRequest key_twice = request();
  key_twice.headers.emplace_back("x-quintara-invoke-key", std::string(kKey));
  SchemeRequest echo = request({{"X-Quintara-Invoke-Key", "<none>"}}, "{}");
  echo.path = "/__echo";
  const std::vector<Case> cases = {
      {"preflight", options, Outcome::kPreflight},
      {"no key", request({{"X-Quintara-Invoke-Key", "<none>"}}), Outcome::kDroppedWrongKey},
      {"keyless echo", echo, Outcome::kDroppedWrongKey},
      {"keyless GET", keyless_get, Outcome::kDroppedWrongKey},
      {"wrong key", request({{"X-Quintara-Invoke-Key", "0123456789abcdefghiX"}}),
       Outcome::kDroppedWrongKey},
      {"key twice", key_twice, Outcome::kDroppedWrongKey},
      {"no callback", request({{"X-Quintara-Callback", "<none>"}}), Outcome::kDroppedSilently},
      {"callback negative", request({{"X-Quintara-Callback", "-1"}}), Outcome::kDroppedSilently},
      {"callback 2^32", request({{"X-Quintara-Callback", "4294967296"}}),
       Outcome::kDroppedSilently},
      {"callback huge", request({{"X-Quintara-Callback", std::string(400, '9')}}),
       Outcome::kDroppedSilently},
      {"callback text", request({{"X-Quintara-Callback", "1x"}}), Outcome::kDroppedSilently},
      {"callback plus", request({{"X-Quintara-Callback", "+1"}}), Outcome::kDroppedSilently},
      {"callback empty", request({{"X-Quintara-Callback", ""}}), Outcome::kDroppedSilently},
      {"error fraction", request({{"X-Quintara-Error", "2.5"}}), Outcome::kDroppedSilently},
      {"GET", get, Outcome::kRefused,
       "invalid args `method` for command `open_url`: the call must be a POST request, not GET"},
      {"bad escape", bad_escape, Outcome::kRefused,
       "invalid args `cmd` for command ``: the command is not percent-encoded text"},
      {"bad hex", bad_hex, Outcome::kRefused,
       "invalid args `cmd` for command ``: the command is not percent-encoded text"},
      {"body not JSON", request({}, "{url"), Outcome::kRefused,
       "invalid args `body` for command `open_url`: the body is not valid JSON text"},
      {"body deep", request({}, nested(5000)), Outcome::kRefused,
       "invalid args `body` for command `open_url`: the value is nested deeper than 128 levels"},
      {"body huge", huge, Outcome::kRefused,
       "invalid args `body` for command `open_url`: the value is larger than the 16777216 bytes a "
       "call "
       "may carry"},
      {"bytes body", request({{"Content-Type", "application/octet-stream"}}, "\x01\x02"),
       Outcome::kCall},
      {"empty body", request({}, ""), Outcome::kCall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadCall read = read_scheme_request(c.request, kKey, kCaller);
    EXPECT_EQ(name_of(outcome_of(read)), std::string(name_of(c.expected)));
    if (c.expected == Outcome::kRefused && outcome_of(read) == Outcome::kRefused) {
      EXPECT_EQ(std::get<RefusedCall>(read).text, c.refusal);
    }
  }
}

TEST(CallReaderTest, ASchemeRequestBecomesACallWithTheOriginAsPageAddress) {
  ReadCall read = read_scheme_request(request({{"X-Extra", "1"}}), kKey, kCaller);
  ASSERT_TRUE(std::holds_alternative<BridgeCall>(read));
  const BridgeCall& call = std::get<BridgeCall>(read);
  EXPECT_EQ(call.command, "plugin:opener|open_url");
  EXPECT_EQ(call.page_url, "https://panel.test");
  EXPECT_EQ(std::get<Json>(call.body), (Json{{"url", "https://x/"}}));
  EXPECT_EQ(call.headers.at("X-Extra"), "1");
  EXPECT_EQ(call.headers.count("X-Quintara-Invoke-Key"), 0u);

  // Without an origin, the committed document's address; an opaque origin stays opaque.
  ReadCall no_origin = read_scheme_request(request({{"Origin", "<none>"}}), kKey, kCaller);
  EXPECT_EQ(std::get<BridgeCall>(no_origin).page_url, "https://panel.test/app");
  ReadCall opaque = read_scheme_request(request({{"Origin", "null"}}), kKey, kCaller);
  EXPECT_EQ(std::get<BridgeCall>(opaque).page_url, "null");
}

}  // namespace
}  // namespace qos::bridge
