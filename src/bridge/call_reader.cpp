/*
 * Turns the input of two transports, a JSON message and a scheme request, into a BridgeCall or
 * into an outcome that says why there is none. Both readers keep one order: the key first, then
 * the two callback ids, then the command and the arguments. Until the ids are known a bad call can
 * only be dropped; afterwards a Refusal carries them, so each later error reaches the page as an
 * answer. Limits on nesting and value counts are enforced during JSON parsing, and the window and
 * webview labels are taken from the caller facts, not from the call.
 */
#include "bridge/call_reader.h"

#include <charconv>
#include <limits>
#include <optional>
#include <set>

#include "base/text.h"
#include "bridge/bridge_command.h"
#include "bridge/invoke_key.h"

namespace qos::bridge {

namespace {

constexpr std::string_view kKeyHeader = "X-Quintara-Invoke-Key";
constexpr std::string_view kCallbackHeader = "X-Quintara-Callback";
constexpr std::string_view kErrorHeader = "X-Quintara-Error";
constexpr std::string_view kContentType = "Content-Type";

bool same_name(std::string_view a, std::string_view b) {
  // Two names are equal when neither sorts before the other, which keeps this test in step with
  // the ordering of the Headers map.
  static const HeaderNameLess less;
  return !less(a, b) && !less(b, a);
}

std::string kind_reason(std::string_view expected, const Json& found) {
  return "type must be " + std::string(expected) + ", but is " + found.type_name();
}

std::string depth_reason() {
  return "the value is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

std::string size_reason(std::size_t limit) {
  return "the value is larger than the " + std::to_string(limit) + " bytes a call may carry";
}

// A page callback id: a JSON integer from 0 to 2^32 - 1.
std::optional<std::uint32_t> id_from_json(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto n = value->get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
    return std::nullopt;
  }
  // The unsigned case has already returned, so this handles signed storage, where negative numbers
  // are refused. A number written as 1.0 is stored as floating point and is no id either.
  if (value->is_number_integer()) {
    auto n = value->get<std::int64_t>();
    if (n >= 0 && n <= std::numeric_limits<std::uint32_t>::max())
      return static_cast<std::uint32_t>(n);
  }
  return std::nullopt;
}

// The same id written as decimal digits, nothing else.
std::optional<std::uint32_t> id_from_text(const std::string* text) {
  // Ten digits are enough for 4294967295, the largest id; longer text is refused even if it is
  // only leading zeros.
  if (text == nullptr || text->empty() || text->size() > 10) return std::nullopt;
  for (char c : *text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), id);
  // Ten digits can still overflow: 4294967296 is reported as out of range here.
  if (ec != std::errc{} || end != text->data() + text->size()) return std::nullopt;
  return id;
}

// JSON text read with its nesting and its size bounded. The reader builds no
// value deeper than the limit (so nothing later recurses that far) and notes,
// for a top-level object, which members went over.
struct BoundedJson {
  Json value;
  bool valid = false;
  bool too_deep = false;
  // The transparent comparison lets the sets be searched with a string_view.
  std::set<std::string, std::less<>> too_deep_members;
  std::set<std::string, std::less<>> too_large_members;
};

// At most `max_member_values` values inside one top-level member, and
// `max_values` values and keys in the whole text: a count per member alone
// would let a message of many members hold that many values each.
BoundedJson parse_bounded(std::string_view text, std::size_t max_member_values,
                          std::size_t max_values) {
  BoundedJson out;
  std::string member;  // the top-level member being read
  std::size_t member_values = 0;
  std::size_t values = 0;
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) -> bool {
    using Event = Json::parse_event_t;
    // Depth 1 is inside the top-level object, so this key starts a new member and its count begins
    // again at zero.
    if (depth == 1 && event == Event::key) {
      member = parsed.is_string() ? parsed.get<std::string>() : std::string();
      member_values = 0;
    }
    bool opens = event == Event::object_start || event == Event::array_start;
    bool counts = opens || event == Event::value || event == Event::key;
    // The total is checked first and counts keys as well as values. At depth 0 there is no member
    // to blame, so none is noted.
    if (counts && ++values > max_values) {
      if (depth >= 1) out.too_large_members.insert(member);
      return false;
    }
    // Nested keys use up the total but not the member's own allowance, which counts only values.
    if (event == Event::key) return true;
    // The member's own value sits at depth 1 and is not counted, only what lies inside it:
    // `"bytes":[1,2,3]` counts three.
    if (depth >= 2 && counts && ++member_values > max_member_values) {
      out.too_large_members.insert(member);
      return false;
    }
    // A container opened at depth d brings the nesting to d + 1. Returning false makes the parser
    // leave it out of the result, so the flag and the member name are the only trace of it.
    if (opens && static_cast<std::size_t>(depth) + 1 > kMaxJsonDepth) {
      out.too_deep = true;
      if (depth >= 1) out.too_deep_members.insert(member);
      return false;
    }
    return true;
  };
  // With exceptions off, a syntax error comes back as a discarded value, which the next line turns
  // into the valid flag.
  out.value = Json::parse(text, callback, /*allow_exceptions=*/false);
  out.valid = !out.value.is_discarded();
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both hex digits must be present: in `a%4` the percent sign is at index 1 and 1 + 2 reaches
    // the size of 3, so the text is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hex_value(text[i + 1]);
    int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// Builds the answers of one call once its ids are known.
class Refusal {
 public:
  Refusal(std::uint32_t callback, std::uint32_t error) : callback_(callback), error_(error) {}
  // Until this is called, refusals carry an empty command name. For a plugin command they name
  // only the command part, so `plugin:a|b` appears as `b`.
  void set_command(std::string_view full_text) {
    BridgeCommand parsed = parse_bridge_command(full_text);
    command_ = parsed.is_plugin ? parsed.command : std::string(full_text);
  }
  RefusedCall operator()(std::string_view field, std::string_view reason) const {
    std::string text = "invalid args `";
    text.append(field).append("` for command `").append(command_).append("`: ").append(reason);
    return RefusedCall{callback_, error_, std::move(text)};
  }

 private:
  std::uint32_t callback_;
  std::uint32_t error_;
  std::string command_;
};

// The JSON text of a body: empty text reads as `null`.
std::variant<Json, std::string> body_json(std::string_view text) {
  if (text.empty()) return Json(nullptr);
  // The string alternative of the result is a reason for refusal, not a JSON string value.
  if (text.size() > kMaxCallBodyBytes) return size_reason(kMaxCallBodyBytes);
  // The size check above already caps how many values the text can hold, so only the nesting needs
  // a limit here.
  constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();
  BoundedJson parsed = parse_bounded(text, kUnbounded, kUnbounded);
  // Must come before the value is used: text with its deep parts cut out can still parse as valid,
  // and the call would run with arguments missing.
  if (parsed.too_deep) return depth_reason();
  if (!parsed.valid) return std::string("the body is not valid JSON text");
  return std::move(parsed.value);
}

}  // namespace

// Names that the transport itself uses. Both readers leave them out of the headers passed on with
// the call.
bool is_transport_header(std::string_view name) {
  return same_name(name, kCallbackHeader) || same_name(name, kErrorHeader) ||
         same_name(name, kKeyHeader) || same_name(name, kContentType);
}

// Decides from the method and headers alone, without touching a body. It is no substitute for the
// key check in read_scheme_request, which tests the key again.
bool scheme_request_may_be_read(const SchemeRequest& head, std::string_view invoke_key) {
  // A CORS preflight names the custom headers but does not carry their values, so it has no key to
  // show.
  if (same_name(head.method, "OPTIONS")) return true;
  const std::string* key = nullptr;
  for (const auto& [name, value] : head.headers) {
    if (!same_name(name, kKeyHeader)) continue;
    if (key != nullptr) return false;  // repeated: joined, it matches no key
    key = &value;
  }
  return key != nullptr && invoke_key_matches(invoke_key, *key);
}

ReadCall read_handler_message(std::string_view message, std::string_view invoke_key,
                              const CallerFacts& caller, const HandlerMessageLimits& limits) {
  // Too long to be a call within the body limit: not even parsed.
  if (message.size() > limits.message_bytes) return DroppedCall{.wrong_key = true};
  // The outer record holds at most a byte array as large as a body.
  BoundedJson parsed = parse_bounded(message, limits.member_values, limits.values);
  // A message whose key cannot even be read is treated like one with a wrong key.
  if (!parsed.valid || !parsed.value.is_object()) return DroppedCall{.wrong_key = true};
  const Json& record = parsed.value;
  // The pointers returned lead into the parsed record, and a missing member gives null.
  auto member = [&](std::string_view name) -> const Json* {
    auto it = record.find(name);
    return it == record.end() ? nullptr : &*it;
  };

  // 1. The key, before anything else is looked at.
  const Json* key = member("invokeKey");
  if (key == nullptr || !key->is_string() ||
      !invoke_key_matches(invoke_key, key->get_ref<const std::string&>()))
    return DroppedCall{.wrong_key = true};

  // 2. Someone to answer.
  std::optional<std::uint32_t> callback = id_from_json(member("callback"));
  std::optional<std::uint32_t> error = id_from_json(member("error"));
  // Both ids are required, because a refusal has to carry the two of them.
  if (!callback || !error) return DroppedCall{};
  Refusal refuse(*callback, *error);

  // 3. The rest, field by field.
  auto over_limit = [&](std::string_view name) -> std::optional<RefusedCall> {
    // The parser leaves out what goes over a limit, so a member may look absent or shorter than it
    // was sent. Asking here first gives the page the real reason instead of a misleading one.
    if (parsed.too_deep_members.contains(name)) return refuse(name, depth_reason());
    if (parsed.too_large_members.contains(name))
      return refuse(name, size_reason(kMaxCallBodyBytes));
    return std::nullopt;
  };
  BridgeCall call;
  call.callback = *callback;
  call.error = *error;
  call.invoke_key = key->get<std::string>();

  const Json* cmd = member("cmd");
  if (auto refused = over_limit("cmd")) return *refused;
  if (cmd == nullptr || !cmd->is_string())
    return refuse("cmd",
                  cmd == nullptr ? "the call names no command" : kind_reason("string", *cmd));
  call.command = cmd->get<std::string>();
  // Comes after the checks on `cmd`, so refusals from here on can name the command.
  refuse.set_command(call.command);

  if (auto refused = over_limit("headers")) return *refused;
  if (const Json* headers = member("headers"); headers != nullptr && !headers->is_null()) {
    if (!headers->is_object()) return refuse("headers", kind_reason("object", *headers));
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string())
        return refuse("headers", "header " + name + ": " + kind_reason("string", value));
      // Transport names are skipped without an error, though their values must still be strings.
      // Names that differ only in case share one entry, and the one visited last wins.
      if (!is_transport_header(name)) call.headers[name] = value.get<std::string>();
    }
  }

  const Json* bytes = member("bytes");
  // When `bytes` is present and not null it supplies the body, and `json` is not looked at.
  if (bytes != nullptr && !bytes->is_null()) {
    if (auto refused = over_limit("bytes")) return *refused;
    if (!bytes->is_array()) return refuse("bytes", kind_reason("array", *bytes));
    Bytes data;
    data.reserve(bytes->size());
    for (const Json& b : *bytes) {
      std::optional<std::uint32_t> n = id_from_json(&b);
      // A negative or fractional element already fails as an id, while 256 is a valid id and is
      // stopped by the range test.
      if (!n || *n > 255)
        return refuse("bytes", "every element must be an integer from 0 to 255, but one is " +
                                   (b.is_number() ? b.dump() : std::string(b.type_name())));
      data.push_back(static_cast<std::uint8_t>(*n));
    }
    call.body = Body{std::move(data)};
  } else {
    if (auto refused = over_limit("json")) return *refused;
    const Json* json = member("json");
    // No arguments at all is a valid call with a null body.
    if (json == nullptr || json->is_null()) {
      call.body = Body{Json(nullptr)};
    } else {
      if (!json->is_string()) return refuse("json", kind_reason("string", *json));
      // The member is a string that itself holds JSON text. The first parse saw only one string
      // value, so size and nesting inside it are checked in this second parse.
      auto body = body_json(json->get_ref<const std::string&>());
      if (auto* reason = std::get_if<std::string>(&body)) return refuse("json", *reason);
      call.body = Body{std::move(std::get<Json>(body))};
    }
  }

  // The page address of this transport is the committed document's.
  call.page_url = caller.page_url;
  call.window_label = caller.window_label;
  call.webview_label = caller.webview_label;
  return call;
}

// Takes the same steps as read_handler_message, with the call spread over the request: the key and
// ids are in headers, the command is the path and the arguments are the body.
ReadCall read_scheme_request(const SchemeRequest& request, std::string_view invoke_key,
                             const CallerFacts& caller) {
  if (same_name(request.method, "OPTIONS")) return Preflight{};

  Headers headers;
  for (const auto& [name, value] : request.headers) {
    // Repeats join as HTTP has them.
    auto [it, inserted] = headers.emplace(name, value);
    // A repeated id header turns into something like `7, 7`, which id_from_text refuses because of
    // the comma, so the call is dropped.
    if (!inserted) it->second.append(", ").append(value);
  }
  auto header = [&](std::string_view name) -> const std::string* {
    auto it = headers.find(name);
    return it == headers.end() ? nullptr : &it->second;
  };

  // 1. The key.
  const std::string* key = header(kKeyHeader);
  if (key == nullptr || !invoke_key_matches(invoke_key, *key))
    return DroppedCall{.wrong_key = true};

  // 2. Someone to answer.
  std::optional<std::uint32_t> callback = id_from_text(header(kCallbackHeader));
  std::optional<std::uint32_t> error = id_from_text(header(kErrorHeader));
  if (!callback || !error) return DroppedCall{};
  Refusal refuse(*callback, *error);

  // 3. The rest.
  BridgeCall call;
  call.callback = *callback;
  call.error = *error;
  call.invoke_key = *key;

  std::string_view path = request.path;
  // One leading slash is removed; further slashes stay part of the command.
  if (path.starts_with('/')) path.remove_prefix(1);
  std::optional<std::string> command = percent_decode(path);
  if (!command) return refuse("cmd", "the command is not percent-encoded text");
  call.command = std::move(*command);
  refuse.set_command(call.command);

  // The method is checked only after the command is known, so that the refusal can name it.
  if (!same_name(request.method, "POST"))
    return refuse("method", "the call must be a POST request, not " + request.method);

  const std::string* type = header(kContentType);
  // A prefix test, so a type followed by parameters still counts as binary.
  bool is_bytes = type != nullptr && type->starts_with("application/octet-stream");
  // Covers both kinds of body; raw bytes never reach body_json and its own size check.
  if (request.body.size() > kMaxCallBodyBytes)
    return refuse("body", size_reason(kMaxCallBodyBytes));
  if (is_bytes) {
    // Binary bodies are passed on as they came, and an empty one stays an empty byte array, while
    // an empty text body becomes null.
    call.body = Body{request.body};
  } else {
    std::string_view text(reinterpret_cast<const char*>(request.body.data()), request.body.size());
    auto body = body_json(text);
    if (auto* reason = std::get_if<std::string>(&body)) return refuse("body", *reason);
    call.body = Body{std::move(std::get<Json>(body))};
  }

  // Origin is held back as well, since it serves as the page address below.
  for (auto& [name, value] : headers)
    if (!is_transport_header(name) && !same_name(name, "Origin")) call.headers[name] = value;

  // The page address is the origin the engine reports for the request; the
  // page cannot set it. Without one, the committed document's address.
  const std::string* origin = header("Origin");
  call.page_url = origin != nullptr && !origin->empty() ? *origin : caller.page_url;
  call.window_label = caller.window_label;
  call.webview_label = caller.webview_label;
  return call;
}

}  // namespace qos::bridge
