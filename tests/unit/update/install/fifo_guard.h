#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

namespace qos::update::testing {

// Runs `call` on a thread of its own while `fifo` has nobody at its other
// end, and answers whether the call came back by itself. A call still
// waiting after a minute is stuck on the FIFO: its other end is opened, so
// the test ends instead of hanging, and the answer is false.
inline bool returns_despite_fifo(const std::filesystem::path& fifo,
                                 const std::function<void()>& call) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread worker([&] {
    call();
    done.set_value();
  });
  const bool by_itself = finished.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  if (!by_itself) {
    // Read and write at once: frees a reader and a writer alike.
    const int other_end = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    finished.wait();
    if (other_end >= 0) ::close(other_end);
  }
  worker.join();
  return by_itself;
}

}  // namespace qos::update::testing
