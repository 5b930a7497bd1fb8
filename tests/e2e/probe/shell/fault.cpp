// The probe `fault`: one more service, `fault`, whose commands make the shell
// meet an exception nobody expects, so the end-to-end tests can watch it end
// with one "error while running the application: ..." line and status 101,
// never an abort. Admitted wherever `plugin:app|version` is. Test builds only.
//
//   plugin:fault|throw_on_main    a task on the main thread throws (the
//                                 toolkit callback that runs it catches)
//   plugin:fault|throw_off_main   a thread of its own throws (nothing catches:
//                                 the terminate handler ends the shell)

#include <stdexcept>
#include <thread>

#include "probes.h"

using namespace qos;
using namespace qos::bridge;

namespace {

Service fault_service() {
  return Service{
      .name = "fault",
      .page_script = {},
      .commands =
          {
              {"throw_on_main", RunOn::kWorker,
               [](const CommandCall& call) -> CommandResult {
                 call.host().post_to_main(
                     [] { throw std::runtime_error("the fault probe threw on the main thread"); });
                 return nullptr;
               }},
              {"throw_off_main", RunOn::kWorker,
               [](const CommandCall&) -> CommandResult {
                 std::thread([] {
                   throw std::runtime_error("the fault probe threw on a thread of its own");
                 }).detach();
                 return nullptr;
               }},
          },
      .setup = {},
  };
}

}  // namespace

namespace qos::test_shell {

app::ShellAdditions fault_probe() {
  return {
      .services = {fault_service()},
      .wrap_grants = [](GrantCheck compiled) -> GrantCheck {
        return
            [compiled](std::string_view command, std::string_view service, std::string_view window,
                       std::string_view webview, const PageOrigin& origin) {
              if (service == "fault")
                return compiled("plugin:app|version", "app", window, webview, origin);
              return compiled(command, service, window, webview, origin);
            };
      },
      .keyless_endpoints = {},
      .retry_schedule = {},
  };
}

}  // namespace qos::test_shell
