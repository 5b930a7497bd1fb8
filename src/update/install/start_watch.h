#pragma once

#include <chrono>
#include <functional>

namespace qos::update {

// How an old process learns that the new version it started is up: once its
// window exists and has begun loading the panel, the new process takes a
// second name on the session bus beside the single-instance one.
struct StartSign {
  // True once the process `pid` holds that name. Empty where this process
  // held no name (no session bus): a new process still running after
  // `StartWait::settle` then counts as started.
  std::function<bool(int pid)> holds_name;
};

struct StartWait {
  // The whole watch. A new process without the sign by then is ended; one
  // that showed it must not fail before then.
  std::chrono::milliseconds limit{20000};
  std::chrono::milliseconds settle{5000};
  std::chrono::milliseconds poll{50};
};

// kUp: showed the sign, then ran to the limit or ended with status 0 (the
// user quit). kExited: ended before the sign. kNoSign: still running at the
// limit without it. kFailed: showed the sign, then ended with another status
// or by a signal within the limit.
enum class StartOutcome { kUp, kExited, kNoSign, kFailed };

// Waits, at most `wait.limit`, for the child `pid` of this process to show
// `sign` and keep running. `on_sign` is told when it shows it. A child that
// ends is reaped; one still running without the sign at the limit is killed
// and reaped (kNoSign), so that the old version can take its place.
StartOutcome wait_for_start(int pid, const StartSign& sign, const StartWait& wait,
                            const std::function<void()>& on_sign = {});

}  // namespace qos::update
