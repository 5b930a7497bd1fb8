#pragma once

#include <chrono>
#include <functional>

namespace qos::update {

// How an old process learns that the new version it started is up: the new
// process holds the single-instance name on the session bus.
struct StartSign {
  // True once the process `pid` holds the name. Empty where this process
  // held no name (no session bus): a new process still running after
  // `StartWait::settle` then counts as up.
  std::function<bool(int pid)> holds_name;
};

struct StartWait {
  std::chrono::milliseconds limit{20000};
  std::chrono::milliseconds settle{5000};
  std::chrono::milliseconds poll{50};
};

enum class StartOutcome { kUp, kExited, kNoSign };

// Waits, at most `wait.limit`, for the child `pid` of this process to show
// `sign`. A child that ends first is reaped (kExited); one still running
// without the sign at the limit is killed and reaped (kNoSign), so that the
// old version can take its place.
StartOutcome wait_for_start(int pid, const StartSign& sign, const StartWait& wait);

}  // namespace qos::update
