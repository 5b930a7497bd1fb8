#pragma once

// How a service is written
// ------------------------
// A service is a name, an optional page script that joins the bootstrap
// scripts of every document, a table of commands and an optional setup step.
// Each command names the thread it runs on, declares its arguments, its
// answer and its own failure texts, and gives a function that is given the
// call and returns its answer:
//
//   Service make_greeter_service() {
//     return Service{
//         .name = "greeter",
//         .commands = {{"hello", RunOn::kWorker,
//                       {.args = {args::required<std::string>("who"),
//                                 args::optional<bool>("loud")},
//                        .answer = "the greeting (text)",
//                        .failures = {"nobody to greet"}},
//                       [](const CommandCall& call) -> CommandResult {
//           QOS_TRY_ASSIGN(std::string who, call.arg<std::string>("who"));
//           QOS_TRY_ASSIGN(std::optional<bool> loud, call.optional_arg<bool>("loud"));
//           if (who.empty()) return make_error("nobody to greet");
//           return "hello " + who + (loud.value_or(false) ? "!" : "");
//         }}},
//     };
//   }
//
// The page calls it as `plugin:greeter|hello` with `{ who: "ana" }`. The bridge
// has already checked the invoke key and the grants, routed the call, checked
// the declared arguments (failures carry the exact argument-error texts the
// page expects) and made sure exactly one answer goes back; the command reads
// its arguments, which can then only fail for a key it did not declare, and
// returns JSON, bytes or a failure text. The declarations are also what the
// command reference (client/COMMANDS.md) is printed from. Slow visible work
// is started from the command and the command answers at once. A command
// needs the bridge (scripts, events, resources, the main thread) through
// `call.host()`.

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "bridge/call.h"
#include "bridge/event_target.h"
#include "bridge/resource_table.h"

namespace qos::bridge {

// What a command answers: success with JSON or bytes, or a failure text.
class CommandResult {
 public:
  template <typename T>
  requires(std::constructible_from<Json, T> && !std::same_as<std::remove_cvref_t<T>, Bytes> &&
           !std::same_as<std::remove_cvref_t<T>, Error> &&
           !std::same_as<std::remove_cvref_t<T>, CommandResult>) CommandResult(T&& value)
      : state_(std::in_place_index<0>, Json(std::forward<T>(value))) {}
  CommandResult(Bytes bytes) : state_(std::in_place_index<1>, std::move(bytes)) {}
  CommandResult(Error error) : state_(std::in_place_index<2>, std::move(error)) {}

  bool ok() const { return state_.index() != 2; }
  bool is_bytes() const { return state_.index() == 1; }
  const Json& json() const { return std::get<0>(state_); }
  const Bytes& bytes() const { return std::get<1>(state_); }
  const Error& error() const { return std::get<2>(state_); }

 private:
  std::variant<Json, Bytes, Error> state_;
};

// Where a command runs. Main-thread commands run before the dispatcher
// returns; worker commands run on the bridge's pool and may answer in any
// order. Commands that may wait long on a server or another process run on
// slow workers, a pool of their own, so they never hold the threads the
// quick commands answer on.
enum class RunOn { kMainThread, kWorker, kSlowWorker };

// Scope entries the grants that admitted the call carry for its service.
struct ScopeEntries {
  std::vector<Json> allowed;
  std::vector<Json> denied;
};

class BridgeHost;

// A channel the page passed as an argument: the native side streams
// messages through it. Copies share one message counter; the page receives
// `{ end: true }` with the next index when the last copy goes away.
class Channel {
 public:
  // `origin`: the calling document's; its messages reach no document of
  // another origin.
  Channel(BridgeHost& host, std::string webview_label, std::string origin,
          std::uint32_t callback_id, std::uint64_t document = 0);

  std::uint32_t callback_id() const;

  // Any thread. Messages arrive in the page in the order sent.
  void send(Json message) const;
  void send(Bytes message) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class CommandCall;

// The longest wait a page may ask for. A larger count (up to 2^64 - 1
// milliseconds) reads as this, never as a count that overflows the clock
// types the wait ends up in.
inline constexpr std::chrono::milliseconds kMaxPageDuration = std::chrono::hours(24);

// A message the shell sends the page without being asked: an event, or one
// message on a command's channel. Declared next to the code that sends it.
struct MessageDeclaration {
  std::string_view name;  // the event name, or the message's `event` member
  std::string_view data;  // the payload's shape; empty: none
  std::string_view when;
};

// What an argument holds, as the command reference names it.
enum class ArgKind { kString, kInteger, kNumber, kBoolean, kObject, kArray, kAny, kChannel };
std::string_view arg_kind_name(ArgKind kind);

// One argument of a command's table entry. The dispatcher runs `check`
// before the command, in declaration order, and answers its failure.
struct Argument {
  std::string name;  // the key, in lower camel case
  ArgKind kind = ArgKind::kAny;
  bool optional = false;
  std::string shape;  // a few words for the reference
  std::function<Result<void>(const CommandCall&)> check;
  std::vector<MessageDeclaration> messages;  // what a channel argument streams

  // Adds a check of the command's own (an event name's characters, say), run
  // right after the reading one, so the failure order stays the command's.
  Argument then(std::function<Result<void>(const CommandCall&)> more) &&;
};

// A command's table entry apart from its function.
struct Declaration {
  std::vector<Argument> args;
  std::string answer;                 // what a success answers
  std::vector<std::string> failures;  // the command's own failure texts
};

// One call as a command sees it.
class CommandCall {
 public:
  struct Parts {
    std::string service;
    std::string command;  // the command name alone, e.g. `open_url`
    Body body;
    Headers headers;
    std::string webview_label;
    std::string window_label;
    ScopeEntries scope;
    std::uint64_t document = 0;  // the calling document (BridgeCall::document)
    std::string origin = {};     // the calling document's origin (origin_of)
    // The command's declared arguments, when it declares them: reading any
    // other key is then a fault of the command, answered as such.
    const std::vector<Argument>* declared = nullptr;
  };
  CommandCall(Parts parts, BridgeHost& host);

  std::string_view service() const { return parts_.service; }
  std::string_view command() const { return parts_.command; }
  const Body& body() const { return parts_.body; }
  const Headers& headers() const { return parts_.headers; }
  std::optional<std::string> header(std::string_view name) const;
  std::string_view webview_label() const { return parts_.webview_label; }
  std::string_view window_label() const { return parts_.window_label; }
  std::string_view origin() const { return parts_.origin; }
  const ScopeEntries& scope() const { return parts_.scope; }
  BridgeHost& host() const { return *host_; }

  // Reads the argument under `key` (lower camel case). Failures are the
  // page's exact "invalid args `key` for command `name`: reason" texts.
  template <typename T>
  Result<T> arg(std::string_view key) const {
    QOS_TRY_ASSIGN(const Json* value, find_arg(key, /*required=*/true));
    return convert<T>(key, *value);
  }

  // A key that is missing or null is absent.
  template <typename T>
  Result<std::optional<T>> optional_arg(std::string_view key) const {
    QOS_TRY_ASSIGN(const Json* value, find_arg(key, /*required=*/false));
    if (value == nullptr) return std::optional<T>{};
    QOS_TRY_ASSIGN(T read, convert<T>(key, *value));
    return std::optional<T>{std::move(read)};
  }

  // A duration the page gives in milliseconds (an unsigned integer), capped
  // at kMaxPageDuration; missing or null is absent.
  Result<std::optional<std::chrono::milliseconds>> optional_duration_arg(
      std::string_view key) const;

  // Reads a `__CHANNEL__:<callback id>` argument.
  Result<Channel> channel_arg(std::string_view key) const;
  // The same check without making the channel, whose end the page would see.
  Result<void> check_channel_arg(std::string_view key) const;

  // The "invalid args" text for `key` with a reason of the command's own.
  Error arg_error(std::string_view key, std::string_view reason) const;

 private:
  Result<const Json*> find_arg(std::string_view key, bool required) const;
  Result<std::uint32_t> channel_id(std::string_view key) const;
  // Integers are checked for kind and range; the JSON reader would truncate.
  Result<void> check_integer(std::string_view key, const Json& value, bool is_signed,
                             std::int64_t min, std::uint64_t max) const;

  template <typename T>
  Result<T> convert(std::string_view key, const Json& value) const {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      QOS_TRY(check_integer(key, value, std::is_signed_v<T>,
                            static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                            static_cast<std::uint64_t>(std::numeric_limits<T>::max())));
    }
    Result<T> read = json_as<T>(value);
    if (!read.ok()) return arg_error(key, reader_reason(read.error().message));
    return read;
  }
  static std::string reader_reason(std::string_view reader_message);

  Parts parts_;
  BridgeHost* host_;
};

// What the bridge offers the services. Every member may be called from any
// thread.
class BridgeHost {
 public:
  virtual ~BridgeHost() = default;

  // Hands `script` to the main thread; scripts for one webview run in the
  // order they were handed over. It does nothing in a document whose origin
  // is not `origin` (the caller's, as CommandCall::origin gives it).
  virtual void evaluate_script(std::string_view webview_label, std::string_view origin,
                               std::string script) = 0;

  // Delivers an event to every listener of its name, native and page.
  virtual void emit(std::string_view event, Json payload) = 0;
  // The same, for listeners whose target is `Any` or matches `target`.
  virtual void emit_to(const EventTarget& target, std::string_view event, Json payload) = 0;

  // The resource table of a webview, alive as long as the bridge.
  virtual ResourceTable& resources(std::string_view webview_label) = 0;

  // Runs `task` on the main thread, in the order posted.
  virtual void post_to_main(std::function<void()> task) = 0;

  // Channel delivery, used by `Channel`: a message with its index, and the
  // end of the channel with the next index. `document` is the document that
  // passed the channel: a large message kept for it goes when it goes.
  virtual void deliver_channel_message(std::string_view webview_label, std::string_view origin,
                                       std::uint32_t callback_id, std::uint32_t index, Body message,
                                       std::uint64_t document) = 0;
  virtual void end_channel(std::string_view webview_label, std::string_view origin,
                           std::uint32_t callback_id, std::uint32_t index) = 0;
};

using CommandFunction = std::function<CommandResult(const CommandCall&)>;

struct Command {
  // Undeclared: only for test commands; every command the shell registers
  // declares itself (a test holds the services to it).
  Command(std::string name, RunOn run_on, CommandFunction run);
  Command(std::string name, RunOn run_on, Declaration declaration, CommandFunction run);

  bool declared() const { return !declaration.answer.empty(); }

  std::string name;
  RunOn run_on = RunOn::kWorker;
  Declaration declaration;
  CommandFunction run;
};

// Given the service's entry of the settings (null when it has none); a
// failure text stops the shell.
using SetupStep = std::function<Result<void>(const Json& settings)>;

struct Service {
  std::string name;
  std::string page_script;  // empty: the service adds no script
  std::vector<Command> commands;
  SetupStep setup;  // empty: nothing to set up

  const Command* find(std::string_view command) const;
};

// Argument declarations: the kind, and the check, follow from the C++ type
// the command reads the key as.
namespace args {

template <typename T>
inline constexpr bool kIsVector = false;
template <typename T, typename A>
inline constexpr bool kIsVector<std::vector<T, A>> = true;

template <typename T>
constexpr ArgKind kind_of() {
  if constexpr (std::is_same_v<T, std::string>) return ArgKind::kString;
  else if constexpr (std::is_same_v<T, bool>) return ArgKind::kBoolean;
  else if constexpr (std::is_integral_v<T>) return ArgKind::kInteger;
  else if constexpr (std::is_floating_point_v<T>) return ArgKind::kNumber;
  else if constexpr (std::is_same_v<T, Json>) return ArgKind::kAny;
  else if constexpr (kIsVector<T>) return ArgKind::kArray;
  else return ArgKind::kObject;
}

// The shape the reference shows when the declaration gives none.
template <typename T>
std::string default_shape() {
  if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_integral_v<T>) {
    return "integer, " + std::to_string(std::numeric_limits<T>::min()) + " to " +
           std::to_string(std::numeric_limits<T>::max());
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "text";
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return "array of texts";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "number";
  } else {
    return "any JSON value";
  }
}

template <typename T, bool kOptional>
Argument declared(std::string name, std::string shape) {
  std::string key = name;
  return Argument{
      .name = std::move(name),
      .kind = kind_of<T>(),
      .optional = kOptional,
      .shape = shape.empty() ? default_shape<T>() : std::move(shape),
      .check = [key](const CommandCall& call) -> Result<void> {
        if constexpr (kOptional) {
          QOS_TRY(call.optional_arg<T>(key));
        } else {
          QOS_TRY(call.arg<T>(key));
        }
        return success();
      },
      .messages = {},
  };
}

template <typename T>
Argument required(std::string name, std::string shape = {}) {
  return declared<T, false>(std::move(name), std::move(shape));
}

// Missing or null is absent.
template <typename T>
Argument optional(std::string name, std::string shape = {}) {
  return declared<T, true>(std::move(name), std::move(shape));
}

// A `__CHANNEL__:<id>` text, and the messages the command streams on it.
Argument channel(std::string name, std::vector<MessageDeclaration> messages);

}  // namespace args

}  // namespace qos::bridge
