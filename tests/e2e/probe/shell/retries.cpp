// The probe `retries`: a retry schedule for failed loads read from
// QOS_TEST_RETRY_SCHEDULE (milliseconds, comma-separated; the standard one
// without it), so a test can keep the gap to the next timed retry wide or
// the waits short; and a page script, run at the start of every document
// before anything the shell evaluates, that counts how often each of the
// shell's page scripts looked at and set its guard flag. The page reads the
// counts through `window.__qosGuardCounts()`, which touches no flag.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "probes.h"

namespace {

constexpr const char* kGuardCounter = R"js(
(function () {
  const counts = {}
  for (const flag of ['__qelFresco', '__qelLigas', '__qelAvisos']) {
    let value
    counts[flag] = { reads: 0, writes: 0 }
    Object.defineProperty(window, flag, {
      configurable: true,
      get () { counts[flag].reads++; return value },
      set (v) { counts[flag].writes++; value = v }
    })
  }
  Object.defineProperty(window, '__qosGuardCounts', {
    value: function () { return JSON.parse(JSON.stringify(counts)) }
  })
})()
)js";

std::optional<qos::shell::RetrySchedule> schedule_from_environment() {
  const char* text = std::getenv("QOS_TEST_RETRY_SCHEDULE");
  if (text == nullptr || *text == '\0') return std::nullopt;
  qos::shell::RetrySchedule schedule;
  std::string_view rest(text);
  while (!rest.empty()) {
    std::string_view item = rest.substr(0, rest.find(','));
    rest.remove_prefix(std::min(rest.size(), item.size() + 1));
    long ms = 0;
    auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), ms);
    if (error != std::errc() || end != item.data() + item.size() || ms < 0) {
      std::fprintf(stderr, "QOS_TEST_RETRY_SCHEDULE: not milliseconds: \"%s\"\n", text);
      std::exit(2);
    }
    schedule.steps.push_back(std::chrono::milliseconds(ms));
  }
  return schedule;
}

}  // namespace

namespace qos::test_shell {

app::ShellAdditions retries_probe() {
  return {
      .services = {bridge::Service{
          .name = "guardcount", .page_script = kGuardCounter, .commands = {}, .setup = {}}},
      .wrap_grants = {},
      .keyless_endpoints = {},
      .retry_schedule = schedule_from_environment(),
  };
}

}  // namespace qos::test_shell
