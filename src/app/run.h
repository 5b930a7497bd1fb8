#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bridge/page_bridge.h"
#include "bridge/service.h"
#include "platform/gtk/bridge_transport.h"

namespace qos::app {

// What a test or benchmark build adds to the shell: services after the
// shell's own, a grant check wrapped around the compiled-in one so their
// commands can be admitted, and paths of the bridge's scheme answered without
// any key (the benchmark's raw echo). The shipped shell adds nothing: it has
// no keyless endpoint.
struct ShellAdditions {
  std::vector<bridge::Service> services;
  std::function<bridge::GrantCheck(bridge::GrantCheck compiled)> wrap_grants;
  std::map<std::string, platform::gtk::BridgeTransport::KeylessEndpoint> keyless_endpoints;
};

// Assembles the shell and hands the main thread to the event loop; the
// process ends from inside the loop, so this never comes back.
[[noreturn]] void run(ShellAdditions additions = {});

}  // namespace qos::app
