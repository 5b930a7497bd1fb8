/*
 * Gives pages the commands to listen to, stop listening to and emit events, and passes them on to
 * the event hub. Event names and targets go through one parser each, used both by the check
 * attached to the argument declaration and by the handler, so both accept the same values. The hub
 * is held by reference and must outlive the service.
 */
#include "bridge/services/event/event_service.h"

#include "embedded/bootstrap_scripts.h"

namespace qos::bridge {

namespace {

Result<std::string> event_name(const CommandCall& call) {
  QOS_TRY_ASSIGN(std::string event, call.arg<std::string>("event"));
  // The name is checked after its type, and a refusal is reported as an error of the `event`
  // argument. An empty name passes.
  if (!is_valid_event_name(event)) return call.arg_error("event", kInvalidEventNameReason);
  return event;
}

Result<EventTarget> target_arg(const CommandCall& call) {
  QOS_TRY_ASSIGN(Json value, call.arg<Json>("target"));
  Result<EventTarget> target = event_target_from_json(value);
  // The parser knows nothing of the call, so its message is wrapped again to say which argument
  // was wrong.
  if (!target.ok()) return call.arg_error("target", target.error().message);
  return target;
}

Argument event_arg() {
  return args::required<std::string>("event", "event name: letters, digits, `-`, `/`, `:`, `_`")
      .then([](const CommandCall& call) -> Result<void> {
        QOS_TRY(event_name(call));
        return success();
      });
}

Argument target_decl() {
  Argument target = args::required<Json>("target",
                                         "`{ kind, label }`: `Any`, `AnyLabel`, `App`, `Window`, "
                                         "`Webview` or `WebviewWindow`; `label` for all but `Any` "
                                         "and `App`")
                        .then([](const CommandCall& call) -> Result<void> {
                          QOS_TRY(target_arg(call));
                          return success();
                        });
  // Marks the argument as an object, which the type `Json` does not say by itself.
  target.kind = ArgKind::kObject;
  return target;
}

}  // namespace

Service make_event_service(EventHub& hub) {
  Service service;
  service.name = "event";
  service.page_script = std::string(js::kEventInternals);
  service.commands = {
      {"listen",
       RunOn::kWorker,
       {.args = {event_arg(), target_decl(),
                 args::required<std::uint32_t>("handler", "the id of a page callback")},
        .answer = "the listener id (integer)",
        .failures = {}},
       [&hub](const CommandCall& call) -> CommandResult {
         QOS_TRY_ASSIGN(std::string event, event_name(call));
         QOS_TRY_ASSIGN(EventTarget target, target_arg(call));
         QOS_TRY_ASSIGN(std::uint32_t handler, call.arg<std::uint32_t>("handler"));
         // The webview label and the origin come from the call, not from its arguments, so a page
         // cannot register a listener in the name of another document.
         return hub.listen(call.webview_label(), call.origin(), event, target, handler);
       }},
      {"unlisten",
       RunOn::kWorker,
       {.args = {event_arg(), args::required<std::uint32_t>("eventId", "a listener id")},
        .answer = "`null`",
        .failures = {}},
       [&hub](const CommandCall& call) -> CommandResult {
         QOS_TRY_ASSIGN(std::string event, event_name(call));
         QOS_TRY_ASSIGN(std::uint32_t event_id, call.arg<std::uint32_t>("eventId"));
         hub.unlisten(call.webview_label(), call.origin(), event, event_id);
         return nullptr;
       }},
      {"emit",
       RunOn::kWorker,
       {.args = {event_arg(), args::optional<Json>("payload")},
        .answer = "`null`; every listener of the name gets `{ event, payload, id }`",
        .failures = {}},
       [&hub](const CommandCall& call) -> CommandResult {
         QOS_TRY_ASSIGN(std::string event, event_name(call));
         QOS_TRY_ASSIGN(std::optional<Json> payload, call.optional_arg<Json>("payload"));
         // An absent payload is delivered as JSON `null`, so listeners find a payload in either
         // case. The null target switches off the target filter in the hub.
         hub.emit(event, payload.value_or(nullptr), nullptr);
         return nullptr;
       }},
      {"emit_to",
       RunOn::kWorker,
       {.args = {target_decl(), event_arg(), args::optional<Json>("payload")},
        .answer = "`null`; the listeners whose target is `Any` or `target` get the event",
        .failures = {}},
       [&hub](const CommandCall& call) -> CommandResult {
         QOS_TRY_ASSIGN(EventTarget target, target_arg(call));
         QOS_TRY_ASSIGN(std::string event, event_name(call));
         QOS_TRY_ASSIGN(std::optional<Json> payload, call.optional_arg<Json>("payload"));
         // Passing the address of a local is fine because the hub reads the target only while emit
         // runs and does not keep the pointer.
         hub.emit(event, payload.value_or(nullptr), &target);
         return nullptr;
       }},
  };
  return service;
}

}  // namespace qos::bridge
