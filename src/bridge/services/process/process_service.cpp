/*
 * Gives the page two commands that end the shell, working through functions the caller supplies.
 * Each first asks the event loop to end, and acts directly only when the loop is already gone.
 */
#include "bridge/services/process/process_service.h"

#include <memory>
#include <utility>

namespace qos::bridge::process {

Service make_process_service(ProcessControl control) {
  auto shared = std::make_shared<const ProcessControl>(std::move(control));
  CommandFunction exit = [shared](const CommandCall& call) -> CommandResult {
    QOS_TRY_ASSIGN(std::int32_t code, call.arg<std::int32_t>("code"));
    // exit_now does not return, so the null answer is reached only when the loop took the request.
    if (!shared->request_exit(code)) shared->exit_now(code);
    return nullptr;
  };
  CommandFunction restart = [shared](const CommandCall&) -> CommandResult {
    // Set before the loop is asked to end, because the flag and not the exit code decides whether
    // a relaunch follows.
    shared->set_restart_flag();
    if (!shared->request_exit(kRestartExitCode)) shared->relaunch_now();
    return nullptr;
  };
  return Service{
      .name = "process",
      .page_script = {},
      .commands =
          {
              {"exit",
               RunOn::kMainThread,
               {.args = {args::required<std::int32_t>("code",
                                                      "32-bit signed integer, the exit status")},
                .answer = "`null`; the shell then ends with `code`",
                .failures = {}},
               std::move(exit)},
              {"restart",
               RunOn::kMainThread,
               {.args = {},
                .answer = "`null`; the shell then starts its installed version again",
                .failures = {}},
               std::move(restart)},
          },
      .setup = {},
  };
}

}  // namespace qos::bridge::process
