#pragma once

#include <memory>
#include <vector>

#include "base/result.h"
#include "bridge/page_bridge.h"
#include "shell/context/compiled_context.h"
#include "shell/platform.h"

namespace qos::app {

// Builds the bridge, registers every service of the shell in its order
// (services/service_list.cpp) and then `extra_services` (a test build's) and
// runs their setup. The engine's side of the bridge is the platform's to
// attach. Call before the loop runs.
Result<std::unique_ptr<bridge::PageBridge>> set_up_bridge(
    shell::Platform& platform, const shell::CompiledContext& context, bridge::GrantCheck grants,
    std::vector<bridge::Service> extra_services);

}  // namespace qos::app
