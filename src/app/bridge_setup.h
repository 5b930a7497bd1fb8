#pragma once

#include <memory>
#include <vector>

#include "base/result.h"
#include "bridge/page_bridge.h"
#include "platform/gtk/bridge_transport.h"
#include "platform/gtk/gtk_platform.h"
#include "shell/context/compiled_context.h"

namespace qos::app {

// The page bridge with its services and the engine's side of it.
struct BridgeSetup {
  std::unique_ptr<bridge::PageBridge> bridge;
  std::unique_ptr<platform::gtk::BridgeTransport> transport;
};

// Builds the bridge, registers every service of the shell in its order
// (services/service_list.cpp) and then `extra_services` (a test build's),
// runs their setup and attaches the bridge to every window the loop creates.
// Call before the loop runs.
Result<BridgeSetup> set_up_bridge(platform::gtk::GtkPlatform& loop,
                                  const shell::CompiledContext& context,
                                  bridge::GrantCheck grants,
                                  std::vector<bridge::Service> extra_services);

}  // namespace qos::app
