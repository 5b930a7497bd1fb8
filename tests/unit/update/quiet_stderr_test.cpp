// Nothing of the updater's tests may reach standard error: libsoup and GLib
// print their warnings and criticals there, where a clean run prints nothing.
// Every test in this directory (not install/) runs with standard error
// captured (and still shown); any output fails the test.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qos::update {
namespace {

// Puts a pipe in place of standard error; a thread copies what comes through
// to the real one, so a sanitizer's report is not lost, and keeps it.
class StderrCapture {
 public:
  explicit StderrCapture(bool echo) : echo_(echo) {
    std::fflush(stderr);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0 || pipe2(stop_, O_CLOEXEC) != 0) return;
    saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    read_end_ = ends[0];
    dup2(ends[1], STDERR_FILENO);
    close(ends[1]);
    copier_ = std::thread([this] { copy(); });
  }

  // What came through since the start; standard error is itself again.
  std::string finish() {
    if (saved_ < 0) return {};
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    // Spawned servers may still hold the pipe: the copier stops on a word,
    // after taking what is there.
    const char word = 0;
    if (write(stop_[1], &word, 1) != 1) return "(the capture could not be stopped)";
    copier_.join();
    close(saved_);
    saved_ = -1;
    close(read_end_);
    close(stop_[0]);
    close(stop_[1]);
    std::lock_guard lock(mutex_);
    return captured_;
  }

  ~StderrCapture() { finish(); }

 private:
  void copy() {
    while (true) {
      pollfd fds[2] = {{read_end_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) break;
      if (!take()) {
        // Every writer is gone; wait for the word.
        pollfd stop{stop_[0], POLLIN, 0};
        while (poll(&stop, 1, -1) < 0) {
        }
        break;
      }
    }
    fcntl(read_end_, F_SETFL, fcntl(read_end_, F_GETFL) | O_NONBLOCK);
    while (take()) {
    }
  }

  // One read; false at the end or when nothing is there.
  bool take() {
    char buffer[4096];
    const ssize_t got = read(read_end_, buffer, sizeof buffer);
    if (got <= 0) return false;
    if (echo_ && write(saved_, buffer, static_cast<size_t>(got)) < 0) {
      // Only a copy for whoever watches; the kept text is what counts.
    }
    std::lock_guard lock(mutex_);
    captured_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  bool echo_;
  int saved_ = -1;
  int read_end_ = -1;
  int stop_[2] = {-1, -1};
  std::mutex mutex_;
  std::string captured_;
  std::thread copier_;
};

class QuietStderr : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& test) override {
    // The HTTP client's tests and the checks and downloads above it; the
    // installation's (install/) run shells and death tests of their own.
    const std::string file = test.file();
    const size_t at = file.find("/unit/update/");
    if (at != std::string::npos &&
        file.find('/', at + std::string("/unit/update/").size()) == std::string::npos) {
      capture_ = std::make_unique<StderrCapture>(true);
    }
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (!capture_) return;
    const std::string output = capture_->finish();
    capture_.reset();
    if (!output.empty()) ADD_FAILURE() << "standard error was not quiet:\n" << output;
  }

  std::unique_ptr<StderrCapture> capture_;
};

const bool kInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new QuietStderr);
  return true;
}();

TEST(StderrCapture, KeepsWhatEveryWriterPrints) {
  StderrCapture inner(false);
  std::fputs("from stdio\n", stderr);
  const char raw[] = "from the descriptor\n";
  ASSERT_EQ(write(STDERR_FILENO, raw, sizeof raw - 1), static_cast<ssize_t>(sizeof raw - 1));
  std::thread([] { std::fputs("from another thread\n", stderr); }).join();
  EXPECT_EQ(inner.finish(), "from stdio\nfrom the descriptor\nfrom another thread\n");
}

}  // namespace
}  // namespace qos::update
