#include "bridge/services/event/event_service.h"

#include "embedded/bootstrap_scripts.h"

namespace qos::bridge {

namespace {

Result<std::string> event_name(const CommandCall& call) {
  QOS_TRY_ASSIGN(std::string event, call.arg<std::string>("event"));
  if (!is_valid_event_name(event)) return call.arg_error("event", kInvalidEventNameReason);
  return event;
}

Result<EventTarget> target_arg(const CommandCall& call) {
  QOS_TRY_ASSIGN(Json value, call.arg<Json>("target"));
  Result<EventTarget> target = event_target_from_json(value);
  if (!target.ok()) return call.arg_error("target", target.error().message);
  return target;
}

}  // namespace

Service make_event_service(EventHub& hub) {
  Service service;
  service.name = "event";
  service.page_script = std::string(js::kEventInternals);
  service.commands = {
      {"listen", RunOn::kWorker,
       [&hub](const CommandCall& call) -> CommandResult {
         QOS_TRY_ASSIGN(std::string event, event_name(call));
         QOS_TRY_ASSIGN(EventTarget target, target_arg(call));
         QOS_TRY_ASSIGN(std::uint32_t handler, call.arg<std::uint32_t>("handler"));
         return hub.listen(call.webview_label(), event, target, handler);
       }},
      {"unlisten", RunOn::kWorker,
       [&hub](const CommandCall& call) -> CommandResult {
         QOS_TRY_ASSIGN(std::string event, event_name(call));
         QOS_TRY_ASSIGN(std::uint32_t event_id, call.arg<std::uint32_t>("eventId"));
         hub.unlisten(call.webview_label(), event, event_id);
         return nullptr;
       }},
      {"emit", RunOn::kWorker,
       [&hub](const CommandCall& call) -> CommandResult {
         QOS_TRY_ASSIGN(std::string event, event_name(call));
         QOS_TRY_ASSIGN(std::optional<Json> payload, call.optional_arg<Json>("payload"));
         hub.emit(event, payload.value_or(nullptr), nullptr);
         return nullptr;
       }},
      {"emit_to", RunOn::kWorker,
       [&hub](const CommandCall& call) -> CommandResult {
         QOS_TRY_ASSIGN(EventTarget target, target_arg(call));
         QOS_TRY_ASSIGN(std::string event, event_name(call));
         QOS_TRY_ASSIGN(std::optional<Json> payload, call.optional_arg<Json>("payload"));
         hub.emit(event, payload.value_or(nullptr), &target);
         return nullptr;
       }},
  };
  return service;
}

}  // namespace qos::bridge
