#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "shell/unreachable/load_failure.h"
#include "shell/unreachable/retry_schedule.h"

namespace qos::shell {

// What the "can't reach the panel" view says.
struct UnreachableNotice {
  std::string title;
  std::string reason;
  // "Trying again in N s"; empty when no timed retry comes (an untrusted
  // certificate, a form submission).
  std::string next_retry;
};

// What a window system does for PanelReach: everything it needs that is not
// a decision. One per main webview; main thread only.
class UnreachableSurface {
 public:
  virtual ~UnreachableSurface() = default;
  // Shows the view over the webview, or changes what it says; while it shows
  // it holds the keyboard and its "Try Again" button has the focus.
  virtual void show_unreachable(const UnreachableNotice& notice) = 0;
  virtual void hide_unreachable() = 0;
  // Loads `url` in the webview's main frame with GET.
  virtual void load(const std::string& url) = 0;
  // Calls PanelReach::retry_due once after `delay`, replacing the call still
  // pending; std::nullopt only cancels it.
  virtual void retry_after(std::optional<std::chrono::milliseconds> delay) = 0;
  // From now on reports each change of the network's state to
  // PanelReach::network_changed.
  virtual void watch_network() = 0;
};

// Decides what a failed load of the main webview shows and when it is tried
// again: the failure's reason over the webview, a retry on a schedule counted
// from the last failure, at once when the network comes up or on request,
// and the view gone as soon as a document commits.
class PanelReach {
 public:
  PanelReach(std::string product_name, std::string panel_url, UnreachableSurface& surface,
             RetrySchedule schedule = RetrySchedule::standard());

  // Every failed main-frame load, the silent ones included.
  void load_failed(const LoadFailure& failure);
  // A document committed in the webview: whatever it is, it is what shows.
  void committed(const std::string& url);
  void network_changed(bool available);
  // "Try Again" pressed.
  void retry_requested();
  // The time given to UnreachableSurface::retry_after has passed.
  void retry_due();
  // A key pressed while the view shows; true when it retried (F5, Ctrl+R).
  // Keys never reach the document under the view.
  bool key_pressed(std::string_view key, bool control);

  bool showing() const { return showing_; }

 private:
  void retry_now();
  void show();

  std::string title_;
  std::string panel_host_;
  UnreachableSurface& surface_;
  RetrySchedule schedule_;

  bool showing_ = false;
  bool watching_network_ = false;
  std::optional<Unreachable> reason_;
  std::string failed_url_;
  bool form_submission_ = false;
  std::string shown_url_;  // the last committed document's address
  std::size_t next_step_ = 0;
};

// F5 and Ctrl+R (either case) are the reload keys the view takes.
bool is_retry_key(std::string_view key, bool control);

}  // namespace qos::shell
