#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/platform.h"

namespace qos::bridge::testing {

// A main thread the test turns by hand: posted tasks wait until
// `run_main()`, evaluated scripts are recorded in order.
class FakePlatform : public shell::Platform {
 public:
  void post_to_main(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  void evaluate_script(std::string_view webview_label, std::string script) override {
    scripts.push_back({std::string(webview_label), std::move(script)});
  }
  bool request_exit(int code) override {
    exit_codes.push_back(code);
    return true;
  }
  bool post_exit_request(int code) override {
    post_to_main([this, code] { request_exit(code); });
    return true;
  }
  // The services under test here post no notification and show no file.
  void post_notification(const shell::DesktopNotification&) override {}
  Result<void> show_items_in_file_manager(const std::vector<std::string>&) override {
    return success();
  }

  // Runs posted tasks, including those they post, until none is left.
  std::size_t run_main() {
    std::size_t ran = 0;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return ran;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
      ++ran;
    }
  }

  std::vector<std::pair<std::string, std::string>> scripts;
  std::vector<int> exit_codes;

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace qos::bridge::testing
