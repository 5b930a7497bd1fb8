#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/page_bridge.h"
#include "bridge/service.h"
#include "shell/unreachable/retry_schedule.h"

namespace qos::app {

// A path of the bridge's scheme answered by `answer(body)` without any key
// or command; the engine's transport takes it as it is.
using KeylessEndpoint = std::function<std::string(std::string_view body)>;

// What a test or benchmark build adds to the shell: services after the
// shell's own, a grant check wrapped around the compiled-in one so their
// commands can be admitted, and paths of the bridge's scheme answered without
// any key (the benchmark's raw echo), a retry schedule for failed loads
// other than the standard one (a test that must not wait half a minute), and
// a step on the main thread right after the shell said that it started (a
// test release that fails then). The shipped shell adds nothing: it has no
// keyless endpoint.
struct ShellAdditions {
  std::vector<bridge::Service> services;
  std::function<bridge::GrantCheck(bridge::GrantCheck compiled)> wrap_grants;
  std::map<std::string, KeylessEndpoint> keyless_endpoints;
  std::optional<shell::RetrySchedule> retry_schedule;
  std::function<void()> after_start = {};
};

// Assembles the shell and hands the main thread to the event loop; the
// process ends from inside the loop, so this never comes back.
[[noreturn]] void run(ShellAdditions additions = {});

}  // namespace qos::app
