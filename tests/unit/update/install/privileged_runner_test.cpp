#include "update/install/privileged_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>

namespace qos::update {
namespace {

TEST(OnMainThread, RunsTheCommandThereAndWaitsForTheOutcome) {
  for (bool outcome : {true, false}) {
    std::thread::id ran_on;
    std::thread::id main_id;
    std::thread main;
    MainThreadPoster post = [&](std::function<void()> task) {
      main = std::thread([&main_id, task = std::move(task)] {
        main_id = std::this_thread::get_id();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        task();
      });
    };
    PrivilegedRunner admin = [&](const std::string& command) {
      ran_on = std::this_thread::get_id();
      EXPECT_EQ(command, "rm -rf '/x'");
      return outcome;
    };

    bool result = on_main_thread(post, admin)("rm -rf '/x'");
    main.join();

    EXPECT_EQ(result, outcome);
    EXPECT_EQ(ran_on, main_id);
    EXPECT_NE(ran_on, std::this_thread::get_id());
  }
}

TEST(OnMainThread, ATaskTheLoopDropsIsAFailure) {
  bool ran = false;
  PrivilegedRunner admin = [&](const std::string&) { return ran = true; };
  std::deque<std::function<void()>> queue;
  // Dropped at once, and dropped later from another thread, as a dying loop would.
  MainThreadPoster drop_now = [](std::function<void()>) {};
  MainThreadPoster drop_later = [](std::function<void()> task) {
    std::thread([task = std::move(task)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      task = nullptr;
    }).detach();
  };
  EXPECT_FALSE(on_main_thread(drop_now, admin)("true"));
  EXPECT_FALSE(on_main_thread(drop_later, admin)("true"));
  EXPECT_FALSE(on_main_thread(nullptr, admin)("true"));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace qos::update
