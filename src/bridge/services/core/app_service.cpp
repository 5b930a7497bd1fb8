/*
 * Builds the service that answers fixed application facts and keeps a table of page listeners.
 * Each fact is copied into its command's closure when the service is made, so answering needs no
 * lock. The two listener commands share one table through a shared pointer that both closures
 * hold. They run on workers and may overlap, so each takes the table's mutex before touching it. A
 * listener is removed by the event name it was registered under together with its channel's id.
 */
#include <map>
#include <mutex>

#include "bridge/services/core/core_services.h"

namespace qos::bridge {

namespace {

// Page listeners of application events. The desktop shell raises none of
// these events; the records exist so registering and removing work.
struct AppListeners {
  std::mutex mutex;
  // One event may have several handlers. A stored copy also keeps the channel open, because the
  // page is told of the end when the last copy goes away.
  std::multimap<std::string, Channel> by_event;
};

CommandResult text(std::string value) { return Json(std::move(value)); }

// The answer text must not be empty, because Command::declared() takes an empty one for an
// undeclared command.
Declaration fact(std::string answer) {
  return {.args = {}, .answer = std::move(answer), .failures = {}};
}

}  // namespace

Service make_app_service(AppFacts facts) {
  auto listeners = std::make_shared<AppListeners>();
  Service service;
  service.name = "app";
  // The facts are constants: answered on the main thread at once, without a
  // trip through the worker pool.
  service.commands = {
      {"version", RunOn::kMainThread, fact("the shell's version (text)"),
       [v = facts.version](const CommandCall&) { return text(v); }},
      {"name", RunOn::kMainThread, fact("the product name (text)"),
       [v = facts.name](const CommandCall&) { return text(v); }},
      {"identifier", RunOn::kMainThread, fact("the application identifier (text)"),
       [v = facts.identifier](const CommandCall&) { return text(v); }},
      {"shell_version", RunOn::kMainThread,
       fact("the window shell's own version (text); the shell is its own framework, so the "
            "same as `version`"),
       [v = facts.shell_version](const CommandCall&) { return text(v); }},
      {"bundle_type", RunOn::kMainThread,
       fact("the package kind the executable was built as (text, `app` as built)"),
       [v = facts.bundle_type](const CommandCall&) { return text(v); }},
      {"supports_multiple_windows", RunOn::kMainThread, fact("`false`"),
       // The shell shows one window and opens no others.
       [](const CommandCall&) -> CommandResult { return false; }},
      {"register_listener",
       RunOn::kWorker,
       {.args = {args::required<std::string>("event"), args::channel("handler", {})},
        .answer = "`null`; the shell raises no application events, so nothing arrives",
        .failures = {}},
       [listeners](const CommandCall& call) -> CommandResult {
         QOS_TRY_ASSIGN(std::string event, call.arg<std::string>("event"));
         QOS_TRY_ASSIGN(Channel handler, call.channel_arg("handler"));
         // Both arguments are read before locking, so a failed read leaves the table untouched and
         // the lock covers just the insertion.
         std::lock_guard lock(listeners->mutex);
         listeners->by_event.emplace(std::move(event), std::move(handler));
         return nullptr;
       }},
      {"remove_listener",
       RunOn::kWorker,
       {.args = {args::required<std::string>("event"),
                 args::required<std::uint32_t>("channelId", "the id of the handler's channel")},
        .answer = "`null`",
        .failures = {"listener not found"}},
       [listeners](const CommandCall& call) -> CommandResult {
         QOS_TRY_ASSIGN(std::string event, call.arg<std::string>("event"));
         QOS_TRY_ASSIGN(std::uint32_t id, call.arg<std::uint32_t>("channelId"));
         std::lock_guard lock(listeners->mutex);
         auto [first, last] = listeners->by_event.equal_range(event);
         for (auto it = first; it != last; ++it) {
           // The event narrows the range and the id decides: with channels 7 and 9 under one
           // event, removing 9 passes over 7.
           if (it->second.callback_id() == id) {
             // Erasing invalidates the iterator, so the loop must be left at once; one call
             // therefore removes one entry.
             listeners->by_event.erase(it);
             return nullptr;
           }
         }
         return make_error("listener not found");
       }},
  };
  return service;
}

}  // namespace qos::bridge
