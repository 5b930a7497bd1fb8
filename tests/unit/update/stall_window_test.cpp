#include "update/stall_window.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace qos::update {
namespace {

using std::chrono::seconds;

// Feeds a transfer to the window second by second, looking every `tick`
// seconds as the watchdog does; the second at which it stalls, if it does
// within `horizon`.
std::optional<int> stalls_at(long rate, int window, const std::function<uint64_t(int)>& bytes_in,
                             int tick = 1, int horizon = 300) {
  const StallWindow::Clock::time_point start{};
  StallWindow judge(rate, seconds(window));
  judge.restart(start, 0);
  uint64_t total = 0;
  for (int second = 1; second <= horizon; ++second) {
    total += bytes_in(second - 1);  // what arrived during the second before
    if (second % tick != 0) continue;
    if (judge.stalled(start + seconds(second), total)) return second;
  }
  return std::nullopt;
}

TEST(StallWindow, DripsBurstsAndHonestSlowLinks) {
  struct Case {
    const char* what;
    int window;
    std::function<uint64_t(int)> bytes_in;  // bytes during second n
    std::optional<int> stalls_at;
    int tick = 1;
  };
  const Case cases[] = {
      {"nothing at all", 8, [](int) { return 0u; }, 8},
      {"a drip of 12 bytes every 7 s", 8, [](int s) { return s % 7 == 0 ? 12u : 0u; }, 8},
      {"a drip of 12 bytes every 7 s, shipped window", 60,
       [](int s) { return s % 7 == 0 ? 12u : 0u; }, 60},
      {"10 bytes every second but the last of the window", 8,
       [](int s) { return s % 8 == 7 ? 0u : 10u; }, 8},
      {"a tick's worth every other second", 8, [](int s) { return s % 2 ? 0u : 10u; }, 8},
      {"a burst, then silence: the burst buys its own window only", 8,
       [](int s) { return s == 0 ? 100000u : 0u; }, 16},
      {"a window's worth at the start of every window", 8,
       [](int s) { return s % 8 == 0 ? 80u : 0u; }, std::nullopt},
      {"an honest slow link, 11 bytes a second", 60, [](int) { return 11u; }, std::nullopt},
      {"exactly the limit", 8, [](int) { return 10u; }, std::nullopt},
      {"an honest slow link seen by late ticks", 8, [](int) { return 11u; }, std::nullopt, 3},
      {"a link that dies after a minute", 8, [](int s) { return s < 60 ? 1000u : 0u; }, 72},
  };
  for (const Case& c : cases)
    EXPECT_EQ(stalls_at(10, c.window, c.bytes_in, c.tick), c.stalls_at) << c.what;
}

TEST(StallWindow, RestartGivesAFullWindow) {
  const StallWindow::Clock::time_point start{};
  StallWindow judge(10, seconds(8));
  judge.restart(start, 0);
  EXPECT_FALSE(judge.stalled(start + seconds(7), 0));
  // The head arrived at 7 s: its body gets a window of its own.
  judge.restart(start + seconds(7), 0);
  EXPECT_FALSE(judge.stalled(start + seconds(14), 0));
  EXPECT_TRUE(judge.stalled(start + seconds(15), 79));
}

}  // namespace
}  // namespace qos::update
