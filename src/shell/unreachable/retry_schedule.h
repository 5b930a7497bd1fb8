#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

namespace qos::shell {

// How long to wait before each retry of a failed load, counted from the
// failure before it: the steps in order, the last one repeated for good.
struct RetrySchedule {
  std::vector<std::chrono::milliseconds> steps;

  // 1, 2, 4, 8, 16 s, then every 30 s: quick while a host restarts, and a
  // request a half-minute from a desk that stays off the network all day.
  static RetrySchedule standard();

  // The wait before retry `index` (0 for the first after a reset).
  std::chrono::milliseconds delay(std::size_t index) const;
};

}  // namespace qos::shell
