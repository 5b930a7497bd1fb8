#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/desktop_notification.h"
#include "shell/window_facts.h"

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
  // Any thread: has the loop end with `code`. False when the loop is not
  // running, so the request cannot be delivered.
  virtual bool post_exit_request(int code) = 0;

  // Main thread. What the window service tells the page; a platform without
  // windows has none of these.
  virtual std::optional<WindowFacts> window_facts(std::string_view /*window_label*/) {
    return std::nullopt;
  }
  virtual ScreenFacts screen_facts() { return {}; }
  // Main thread. Maximizes the window, or restores it when maximized; false
  // when there is no such window.
  virtual bool toggle_maximize(std::string_view /*window_label*/) { return false; }

  // Any thread. Hands `notification` to the desktop and returns once the
  // desktop has it; failures are dropped, since the page has its answer.
  virtual void post_notification(const DesktopNotification& notification) = 0;
  // Any thread. Asks the desktop's file manager to show these `file://`
  // items selected; a failure carries the desktop's own text.
  virtual Result<void> show_items_in_file_manager(const std::vector<std::string>& file_uris) = 0;

  // Any thread. Gives up the claim to be the user's one running shell (and
  // the sign that it started), so that a process started next (a relaunch)
  // takes both over; returns once they are given up. A platform that holds
  // no claim has none to give up.
  virtual void give_up_instance_name() {}

  // Main thread, once the windows exist and have begun loading their pages:
  // tells a previous version that started this process and waits for it
  // (a relaunch after an update) that this one is up. A platform that holds
  // no claim has no one to tell.
  virtual void announce_started() {}
};

}  // namespace qos::shell
