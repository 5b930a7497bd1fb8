/*
 * Gives commands their checked arguments and a way to stream messages back to the page.
 * CommandCall looks arguments up in the call's JSON body and reports bad ones as an Error that
 * names the key and the command. channel_arg turns an id string into a Channel, whose shared State
 * numbers each message and announces the end when its last holder goes. That State keeps a plain
 * pointer to the host, so the host must outlive it.
 */
#include "bridge/service.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>

namespace qos::bridge {

namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

}  // namespace

std::string_view arg_kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::kString: return "string";
    case ArgKind::kInteger: return "integer";
    case ArgKind::kNumber: return "number";
    case ArgKind::kBoolean: return "boolean";
    case ArgKind::kObject: return "object";
    case ArgKind::kArray: return "array";
    case ArgKind::kAny: return "any";
    case ArgKind::kChannel: return "channel";
  }
  // Reached by a value that no case lists; without a default label the compiler can warn about a
  // kind left out.
  return "any";
}

// Chains nest: a.then(b).then(c) runs the check of `a`, then b, then c, and stops at the first
// error. `check` must already hold a function, as it is called without a test.
Argument Argument::then(std::function<Result<void>(const CommandCall&)> more) && {
  check = [first = std::move(check),
           more = std::move(more)](const CommandCall& call) -> Result<void> {
    QOS_TRY(first(call));
    return more(call);
  };
  return std::move(*this);
}

Argument args::channel(std::string name, std::vector<MessageDeclaration> messages) {
  // Copied before `name` is moved into the field below; the check keeps this copy to find its
  // argument by.
  std::string key = name;
  return Argument{
      .name = std::move(name),
      .kind = ArgKind::kChannel,
      .optional = false,
      .shape = "a `Channel`",
      .check = [key](const CommandCall& call) { return call.check_channel_arg(key); },
      .messages = std::move(messages),
  };
}

Command::Command(std::string n, RunOn r, CommandFunction f)
    : name(std::move(n)), run_on(r), run(std::move(f)) {}

Command::Command(std::string n, RunOn r, Declaration d, CommandFunction f)
    : name(std::move(n)), run_on(r), declaration(std::move(d)), run(std::move(f)) {}

// Among commands of the same name the first wins. The pointer leads into `commands`, so it holds
// only while that list is unchanged.
const Command* Service::find(std::string_view command) const {
  for (const Command& c : commands)
    if (c.name == command) return &c;
  return nullptr;
}

// ---- Channel ----

struct Channel::State {
  // Spelled out: clang 14 cannot make_shared an aggregate from arguments.
  State(BridgeHost* h, std::string label, std::string from, std::uint32_t id, std::uint64_t doc)
      : host(h),
        webview_label(std::move(label)),
        origin(std::move(from)),
        callback_id(id),
        document(doc) {}

  BridgeHost* host;
  std::string webview_label;
  std::string origin;
  std::uint32_t callback_id;
  std::uint64_t document;
  std::mutex mutex;  // keeps index order and hand-over order the same
  std::uint32_t next_index = 0;

  // Runs when the last holder lets go. next_index is then the number of messages sent: after
  // indexes 0, 1 and 2 it passes 3.
  ~State() { host->end_channel(webview_label, origin, callback_id, next_index); }

  // The lock spans the host call as well, so the host must not send on this same channel from
  // inside it: the mutex is not recursive.
  void send(Body message) {
    std::lock_guard lock(mutex);
    host->deliver_channel_message(webview_label, origin, callback_id, next_index++,
                                  std::move(message), document);
  }
};

Channel::Channel(BridgeHost& host, std::string webview_label, std::string origin,
                 std::uint32_t callback_id, std::uint64_t document)
    : state_(std::make_shared<State>(&host, std::move(webview_label), std::move(origin),
                                     callback_id, document)) {}

std::uint32_t Channel::callback_id() const { return state_->callback_id; }
// Both overloads end in the same counter, so JSON and byte messages share one order.
void Channel::send(Json message) const { state_->send(Body{std::move(message)}); }
void Channel::send(Bytes message) const { state_->send(Body{std::move(message)}); }

// ---- CommandCall ----

CommandCall::CommandCall(Parts parts, BridgeHost& host) : parts_(std::move(parts)), host_(&host) {}

std::optional<std::string> CommandCall::header(std::string_view name) const {
  auto it = parts_.headers.find(name);
  if (it == parts_.headers.end()) return std::nullopt;
  return it->second;
}

Error CommandCall::arg_error(std::string_view key, std::string_view reason) const {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(parts_.command).append("`: ").append(reason);
  return Error{std::move(text)};
}

// On success the pointer leads into this call's body and must not outlive it. A null pointer is
// also a success, and means that an optional argument is absent. A JSON body that is no object
// counts as having no keys.
Result<const Json*> CommandCall::find_arg(std::string_view key, bool required) const {
  const std::string& command = parts_.command;
  // With declared arguments, reading an unlisted key fails even when the page sent it; a null
  // `declared` turns this check off.
  if (parts_.declared != nullptr) {
    bool listed = false;
    for (const Argument& a : *parts_.declared) listed = listed || a.name == key;
    if (!listed)
      return make_error("command " + command + " reads the undeclared argument " +
                        std::string(key));
  }
  // A bytes body has no keys to look in, so even an optional argument is an error here.
  if (std::holds_alternative<Bytes>(parts_.body)) {
    return arg_error(key, "command " + command + " expected a value for key " + std::string(key) +
                              " but the IPC call used a bytes payload");
  }
  const Json& body = std::get<Json>(parts_.body);
  const Json* found = nullptr;
  if (body.is_object()) {
    auto it = body.find(key);
    if (it != body.end()) found = &*it;
  }
  if (required) {
    if (found == nullptr)
      return arg_error(key, "command " + command + " missing required key " + std::string(key));
    return found;
  }
  // For {"a": null} an optional read finds nothing, while a required read above returns the null
  // value itself.
  if (found != nullptr && found->is_null()) found = nullptr;
  return found;
}

// The bounds have different types so that one function covers every width, from the lowest int64
// to the highest uint64.
Result<void> CommandCall::check_integer(std::string_view key, const Json& value, bool is_signed,
                                        std::int64_t min, std::uint64_t max) const {
  if (!value.is_number())
    return arg_error(key, std::string("type must be number, but is ") + value.type_name());
  // Decided by how the number is stored, so 3.0 is refused too.
  if (value.is_number_float())
    return arg_error(key,
                     "type must be an integer, but is a floating-point number " + value.dump());
  bool fits;
  // Only `max` is compared here, which relies on `min` not being above 0.
  if (value.is_number_unsigned()) {
    fits = value.get<std::uint64_t>() <= max;
  } else {
    std::int64_t n = value.get<std::int64_t>();
    // The n < 0 test keeps a negative number out of the cast, which would make it huge: with -128
    // to 127, -5 passes and -200 fails on `min`.
    fits = n >= min && (n < 0 || static_cast<std::uint64_t>(n) <= max);
  }
  if (!fits) {
    return arg_error(key, "number " + value.dump() + " is out of range for the expected " +
                              (is_signed ? std::string("signed") : std::string("unsigned")) +
                              " integer (" + std::to_string(min) + " to " + std::to_string(max) +
                              ")");
  }
  return success();
}

std::string CommandCall::reader_reason(std::string_view reader_message) {
  // The reader prefixes its own error code ("[json.exception.type_error.302] ").
  if (!reader_message.empty() && reader_message.front() == '[') {
    auto end = reader_message.find("] ");
    // Leaves "type must be string" of "[json.exception.type_error.302] type must be string"; a
    // message without "] " stays whole.
    if (end != std::string_view::npos) reader_message.remove_prefix(end + 2);
  }
  return std::string(reader_message);
}

Result<std::optional<std::chrono::milliseconds>> CommandCall::optional_duration_arg(
    std::string_view key) const {
  using Duration = std::optional<std::chrono::milliseconds>;
  QOS_TRY_ASSIGN(std::optional<std::uint64_t> millis, optional_arg<std::uint64_t>(key));
  if (!millis) return Duration{};
  constexpr auto kMax = static_cast<std::uint64_t>(kMaxPageDuration.count());
  // Limited before the cast: a count of 2^64-1 becomes kMaxPageDuration, where casting first would
  // give -1.
  return Duration{std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*millis, kMax)))};
}

// "__CHANNEL__:42" gives 42.
Result<std::uint32_t> CommandCall::channel_id(std::string_view key) const {
  QOS_TRY_ASSIGN(const Json* value, find_arg(key, /*required=*/true));
  auto malformed = [&] {
    std::string shown = value->is_string() ? value->get<std::string>() : value->dump();
    return Error{"invalid channel value `" + shown + "`, expected a string in the `" +
                 std::string(kChannelPrefix) + "ID` format"};
  };
  if (!value->is_string()) return malformed();
  std::string_view text = value->get_ref<const std::string&>();
  if (!text.starts_with(kChannelPrefix)) return malformed();
  text.remove_prefix(kChannelPrefix.size());
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // The whole rest must be digits that fit: "42x" stops short of the end, "-1" does not parse as
  // unsigned and "4294967296" is out of range.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return malformed();
  return id;
}

// Each call makes a new State that counts from 0 and announces its own end, so take a channel once
// per call and copy it.
Result<Channel> CommandCall::channel_arg(std::string_view key) const {
  QOS_TRY_ASSIGN(std::uint32_t id, channel_id(key));
  return Channel(*host_, parts_.webview_label, parts_.origin, id, parts_.document);
}

// Parses the id without making a Channel, whose destruction would tell the host that the channel
// has ended.
Result<void> CommandCall::check_channel_arg(std::string_view key) const {
  QOS_TRY(channel_id(key));
  return success();
}

}  // namespace qos::bridge
