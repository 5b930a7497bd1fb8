#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qos::shell {

// What the portable core needs of the window system. The GTK layer
// (src/platform/gtk) implements it; a macOS layer would add a sibling.
class Platform {
 public:
  virtual ~Platform() = default;

  // Any thread. Runs `task` on the main thread; tasks run in the order posted.
  virtual void post_to_main(std::function<void()> task) = 0;

  // Main thread. Evaluates `script` in the webview's current document (or
  // queues it until the first document commits) and drops the outcome.
  virtual void evaluate_script(std::string_view webview_label, std::string script) = 0;

  // Main thread. Asks the event loop to end with `code`; false when the loop
  // is already gone.
  virtual bool request_exit(int code) = 0;
};

}  // namespace qos::shell
