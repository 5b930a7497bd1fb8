// qos-command-reference: prints client/COMMANDS.md from the services this
// build registers, as the running shell registers them, and the grant table.
// Fails, naming them, when a command does not declare itself. Not installed.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/context_thread.h"
#include "app/deployment.h"
#include "app/services/services.h"
#include "bridge/command_reference.h"
#include "bridge/page_bridge.h"
#include "bridge/services/event/drag_events.h"
#include "shell/grants/granted_commands.h"

namespace {

// The services are built, never called: nothing reaches the window system.
class NoWindowSystem final : public qos::shell::Platform {
 public:
  void post_to_main(std::function<void()>) override {}
  void evaluate_script(std::string_view, std::string) override {}
  bool request_exit(int) override { return false; }
  bool post_exit_request(int) override { return false; }
  void post_notification(const qos::shell::DesktopNotification&) override {}
  qos::Result<void> show_items_in_file_manager(const std::vector<std::string>&) override {
    return qos::success();
  }
};

}  // namespace

int main() {
  using namespace qos;
  std::unique_ptr<shell::CompiledContext> context =
      app::build_context_on_thread(app::compiled_deployment());
  NoWindowSystem platform;
  bridge::PageBridge page_bridge(platform, nullptr,
                                 bridge::BridgeOptions{.invoke_key = {},
                                                       .freeze_prototype = false,
                                                       .worker_threads = 1,
                                                       .slow_worker_threads = 1});
  for (bridge::Service& service : app::all_services({platform, *context, page_bridge}))
    page_bridge.register_service(std::move(service));

  std::vector<std::string> undeclared = bridge::undeclared_commands(page_bridge.services());
  if (!undeclared.empty()) {
    for (const std::string& name : undeclared)
      std::cerr << "qos-command-reference: " << name << " declares no arguments and answer\n";
    return 1;
  }
  std::cout << bridge::command_reference({.services = page_bridge.services(),
                                          .granted = shell::granted_commands(),
                                          .events = bridge::drag_event_declarations()});
  std::cout.flush();
  return std::cout ? 0 : 1;
}
