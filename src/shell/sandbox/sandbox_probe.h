#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "shell/sandbox/web_sandbox.h"

namespace qos::shell {

// Who the probe runs as, when not as this process: the desk's user, for a
// check made by the administrator.
struct ProbeUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

struct SandboxProbeRequest {
  // Programs that must be there before anything runs, in this order.
  std::vector<std::string> required;
  // The command run; argv[0] is a path, not looked up.
  std::vector<std::string> argv;
  std::chrono::milliseconds limit = kSandboxProbeLimit;
  std::optional<ProbeUser> as;
};

// Runs the probe's command with nothing on its standard input and output,
// keeping the first few KiB of its standard error, and kills it (and what it
// started in its process group) at the limit. Blocks for at most the limit.
SandboxProbeResult run_sandbox_probe(const SandboxProbeRequest& request);

// The probe of this desk's engine sandbox, as `as` (default: this process).
SandboxProbeResult probe_web_sandbox(std::optional<ProbeUser> as = std::nullopt);

}  // namespace qos::shell
