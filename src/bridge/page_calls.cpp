/*
 * Writes the script texts that reach the page. Each builder picks a page object and a function
 * name, hands its arguments over as Json and ends in `call`, which joins them into one call
 * expression. Values enter the text through script_json, so a quote inside a string cannot end its
 * literal early. Nothing here evaluates a script or keeps state.
 */
#include "bridge/page_calls.h"

#include <initializer_list>

namespace qos::bridge {

namespace {

constexpr std::string_view kBridge = "window.__QUINTARA_BRIDGE__.";
constexpr std::string_view kEvents = "window.__QUINTARA_EVENTS__.";

// Only `args` are escaped: `object`, which must end in its dot, and `function` go in as they are,
// so pass constants. With kEvents, "unregisterListener" and {"tick", 7} the result is
// window.__QUINTARA_EVENTS__.unregisterListener("tick",7), without a semicolon.
std::string call(std::string_view object, std::string_view function,
                 std::initializer_list<Json> args) {
  std::string out(object);
  out.append(function).push_back('(');
  bool first = true;
  for (const Json& arg : args) {
    if (!first) out.push_back(',');
    first = false;
    out += script_json(arg);
  }
  out.push_back(')');
  return out;
}

Json byte_array(const Bytes& bytes) { return Json(bytes); }

}  // namespace

// The replace handler turns broken UTF-8 into an escaped U+FFFD, where the default one would
// throw.
std::string script_json(const Json& value) {
  // ASCII-only output keeps U+2028/U+2029 and broken UTF-8 out of the script.
  return value.dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
}

std::string only_in_origin(std::string_view origin, std::string_view script) {
  // `window` and its `location` cannot be replaced or shadowed by the page.
  std::string out = "if (window.location.origin === ";
  // Quoted like any other string, so the origin "null" is compared as that text, not as the script
  // value null.
  out += script_json(Json(std::string(origin)));
  out += ") { ";
  // Goes in unescaped, so it must be complete statements; a line comment at its end would swallow
  // the closing brace.
  out.append(script);
  out += " }";
  return out;
}

std::string run_callback_script(std::uint32_t callback_id, const Json& data) {
  return call(kBridge, "runCallback", {callback_id, data});
}

std::string run_callback_bytes_script(std::uint32_t callback_id, const Bytes& data) {
  return call(kBridge, "_runCallbackBytes", {callback_id, byte_array(data)});
}

std::string channel_message_script(std::uint32_t callback_id, std::uint32_t index,
                                   const Json& message) {
  return run_callback_script(callback_id, Json{{"message", message}, {"index", index}});
}

std::string channel_bytes_script(std::uint32_t callback_id, std::uint32_t index,
                                 const Bytes& message) {
  return call(kBridge, "_channelBytes", {callback_id, index, byte_array(message)});
}

// Carries no message, only the `data_id` to fetch it by and its place in the channel's order.
std::string channel_fetch_script(std::uint32_t callback_id, std::uint32_t index,
                                 std::uint32_t data_id, bool is_json) {
  return call(kBridge, "_channelFetch", {callback_id, index, data_id, is_json});
}

// Uses the same page callback as channel_message_script; the object has `end` where a message has
// `message`.
std::string channel_end_script(std::uint32_t callback_id, std::uint32_t index) {
  return run_callback_script(callback_id, Json{{"end", true}, {"index", index}});
}

std::string register_listener_script(std::string_view event, std::uint32_t event_id,
                                     const Json& target, std::uint32_t handler_id) {
  return call(kBridge, "_registerListener", {event, event_id, target, handler_id});
}

std::string unregister_listener_script(std::string_view event, std::uint32_t event_id) {
  return call(kEvents, "unregisterListener", {event, event_id});
}

// The ids travel as one array, so the payload is written once however many listeners get it.
std::string dispatch_event_script(std::string_view event, const Json& payload,
                                  const std::vector<std::uint32_t>& event_ids) {
  return call(kBridge, "_dispatchEvent",
              {Json{{"event", event}, {"payload", payload}}, Json(event_ids)});
}

}  // namespace qos::bridge
