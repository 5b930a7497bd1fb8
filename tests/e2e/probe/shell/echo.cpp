// The probe `echo`: one keyless path of the bridge's scheme,
// `qbridge://localhost/__echo`, that answers a POST's body as sent: the raw
// scheme round trip the page bridge's calls are measured against
// (bench/bridge/run). It runs no command and checks no key, so it lives only
// in the test shell; the shipped shell has no keyless endpoint.

#include <string>
#include <string_view>

#include "probes.h"

namespace qos::test_shell {

app::ShellAdditions echo_probe() {
  return {
      .services = {},
      .wrap_grants = {},
      .keyless_endpoints = {{"/__echo", [](std::string_view body) { return std::string(body); }}},
      .retry_schedule = {},
  };
}

}  // namespace qos::test_shell
