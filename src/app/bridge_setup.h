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

// Builds the bridge, registers the core services and then `shell_services`
// (the shell's own, in order: notification, opener, process, updater), runs
// their setup and attaches the bridge to every window the loop creates.
// Call before the loop runs.
Result<BridgeSetup> set_up_bridge(platform::gtk::GtkPlatform& loop,
                                  const shell::CompiledContext& context,
                                  bridge::GrantCheck grants,
                                  std::vector<bridge::Service> shell_services);

// Drags taken from the webview reach page listeners as window events.
void emit_drag_event(bridge::PageBridge& bridge, const shell::DragEvent& event);

}  // namespace qos::app
