// The test shell: the shipped shell's code, plus at most one test-only
// behaviour (a probe) chosen per start by QOS_TEST_PROBE. Without it the
// shell runs as shipped. Only this executable reads the variable: the
// shipped shell reads no environment of its own.
//
//   QOS_TEST_PROBE=install-steps | channel | local-page | fault | echo | retries

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/run.h"
#include "probes.h"

namespace {

struct Probe {
  std::string_view name;
  qos::app::ShellAdditions (*make)();
};

constexpr Probe kProbes[] = {
    {"install-steps", qos::test_shell::install_steps_probe},
    {"channel", qos::test_shell::channel_probe},
    {"local-page", qos::test_shell::local_page_probe},
    {"fault", qos::test_shell::fault_probe},
    {"echo", qos::test_shell::echo_probe},
    {"retries", qos::test_shell::retries_probe},
};

}  // namespace

int main() {
  const char* chosen = std::getenv("QOS_TEST_PROBE");
  if (chosen == nullptr || *chosen == '\0') qos::app::run();
  for (const Probe& probe : kProbes) {
    if (probe.name == chosen) qos::app::run(probe.make());
  }
  // A misspelt name must not pass for the shipped shell.
  std::fprintf(stderr, "QOS_TEST_PROBE: no probe named \"%s\"\n", chosen);
  return 2;
}
