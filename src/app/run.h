#pragma once

#include <functional>
#include <vector>

#include "bridge/page_bridge.h"
#include "bridge/service.h"

namespace qos::app {

// What a test build adds to the shell: services after the shell's own, and
// a grant check wrapped around the compiled-in one so their commands can be
// admitted. The shipped shell adds nothing.
struct ShellAdditions {
  std::vector<bridge::Service> services;
  std::function<bridge::GrantCheck(bridge::GrantCheck compiled)> wrap_grants;
};

// Assembles the shell and hands the main thread to the event loop; the
// process ends from inside the loop, so this never comes back.
[[noreturn]] void run(ShellAdditions additions = {});

}  // namespace qos::app
