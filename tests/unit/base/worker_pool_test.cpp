#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace qos {
namespace {

TEST(WorkerPool, NeverMoreThreadsThanItsBoundAndEveryTaskRuns) {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int done = 0;
  std::set<std::thread::id> threads;
  {
    WorkerPool pool(2);
    for (int i = 0; i < 5; ++i) {
      pool.submit([&] {
        std::unique_lock lock(mutex);
        threads.insert(std::this_thread::get_id());
        changed.wait(lock, [&] { return open; });
        ++done;
        changed.notify_all();
      });
    }
    std::unique_lock lock(mutex);
    // Open in any case: the pool joins its threads when it goes.
    bool both_busy =
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return threads.size() == 2; });
    open = true;
    changed.notify_all();
    EXPECT_TRUE(both_busy);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return done == 5; }));
  }
  EXPECT_EQ(done, 5);
  EXPECT_EQ(threads.size(), 2u);
}

}  // namespace
}  // namespace qos
