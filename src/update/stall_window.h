#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace qos::update {

// The pace a transfer must keep: at least `bytes_per_second` times the
// window's seconds over each whole window. Judged over whole windows, not per
// tick, so a few bytes now and then (a drip) cannot keep a dead transfer
// alive; a burst buys one window at most. In the header: the network
// transport, linked after the core, uses it too.
class StallWindow {
 public:
  using Clock = std::chrono::steady_clock;

  StallWindow(long bytes_per_second, std::chrono::seconds window)
      : bytes_per_second_(static_cast<uint64_t>(std::max(bytes_per_second, 0L))),
        window_(std::max(window, std::chrono::seconds(1))) {}

  // A fresh window from `now`, counting from `total` bytes received.
  void restart(Clock::time_point now, uint64_t total) {
    start_ = now;
    total_at_start_ = total;
  }

  // Whether the window that ends by `now` brought too little; a window that
  // passes is followed by the next one from `now`.
  bool stalled(Clock::time_point now, uint64_t total) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_);
    if (elapsed < window_) return false;
    // A late look (a busy machine) judges the longer window at the same pace.
    const uint64_t needed = bytes_per_second_ * static_cast<uint64_t>(elapsed.count()) / 1000;
    if (total - total_at_start_ < needed) return true;
    restart(now, total);
    return false;
  }

 private:
  uint64_t bytes_per_second_;
  std::chrono::seconds window_;
  Clock::time_point start_{};
  uint64_t total_at_start_ = 0;
};

}  // namespace qos::update
