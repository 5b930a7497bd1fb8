#include "update/install/install_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace qos::update {
namespace {

// The exit path waits for a swap under way and lets none start after it.
// In a child process: the exit's hold is never given back.
TEST(SwapGuard, TheExitWaitsForARunningSwap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<bool> swapping{false};
        std::thread swap([&swapping] {
          std::unique_lock guard = begin_swap();
          swapping = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          std::fprintf(stderr, "swapped ");
        });
        while (!swapping) std::this_thread::yield();
        hold_swaps_for_exit();
        std::fprintf(stderr, "exited ");
        hold_swaps_for_exit();  // a second exit path passes too
        std::thread late([] {
          std::unique_lock guard = begin_swap();
          std::fprintf(stderr, "late swap ");
        });
        late.detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::fflush(stderr);
        std::_Exit(0);
        swap.join();
      },
      ::testing::ExitedWithCode(0), "^swapped exited $");
}

}  // namespace
}  // namespace qos::update
