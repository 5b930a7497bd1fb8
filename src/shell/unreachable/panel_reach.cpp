#include "shell/unreachable/panel_reach.h"

#include <utility>

#include "base/url.h"

namespace qos::shell {
namespace {

// The host as it is named to the user: canonical, so the panel's own host
// compares equal whatever its spelling; empty when there is none to name.
std::string host_of(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed.ok() || !parsed->host) return {};
  // Names longer than DNS allows come from a page, not from a real host.
  constexpr std::size_t kLongestName = 253;
  std::string host = *parsed->host;
  if (host.size() > kLongestName) host = host.substr(0, kLongestName) + "…";
  return host;
}

std::string retry_text(std::chrono::milliseconds delay) {
  // Rounded up: "in 0 s" would read as a promise already broken.
  auto whole = (delay.count() + 999) / 1000;
  if (whole < 1) whole = 1;
  return "Trying again in " + std::to_string(whole) + " s";
}

}  // namespace

bool is_retry_key(std::string_view key, bool control) {
  return key == "F5" || (control && (key == "r" || key == "R"));
}

PanelReach::PanelReach(std::string product_name, std::string panel_url, UnreachableSurface& surface,
                       RetrySchedule schedule)
    : title_(std::move(product_name) + " can't reach the panel"),
      panel_host_(host_of(panel_url)),
      surface_(surface),
      schedule_(std::move(schedule)) {}

void PanelReach::load_failed(const LoadFailure& failure) {
  std::optional<Unreachable> reason = classify_load_failure(failure.domain, failure.code);
  // A silent failure changes nothing, not even a view that shows: a retry
  // the shell started anew cancels the one before it.
  if (!reason) return;
  reason_ = reason;
  failed_url_ = failure.url;
  form_submission_ = failure.form_submission;
  if (!showing_) next_step_ = 0;
  show();
}

void PanelReach::show() {
  const std::string host = host_of(failed_url_);
  UnreachableNotice notice{title_, reason_sentence(*reason_, host == panel_host_ ? "" : host), {}};
  // An untrusted certificate does not heal on its own, and a form sent
  // again could repeat an order: neither is retried on a timer.
  const bool timed = !form_submission_ && *reason_ != Unreachable::kUntrustedCertificate;
  std::optional<std::chrono::milliseconds> delay;
  if (timed) {
    delay = schedule_.delay(next_step_);
    ++next_step_;
    notice.next_retry = retry_text(*delay);
  }
  showing_ = true;
  surface_.show_unreachable(notice);
  surface_.retry_after(delay);
  if (!watching_network_) {
    // Only now: a start that reaches the panel pays nothing for the monitor.
    watching_network_ = true;
    surface_.watch_network();
  }
}

void PanelReach::committed(const std::string& url) {
  shown_url_ = url;
  if (!showing_) return;
  showing_ = false;
  next_step_ = 0;
  surface_.retry_after(std::nullopt);
  surface_.hide_unreachable();
}

void PanelReach::network_changed(bool available) {
  if (!showing_ || !available || form_submission_) return;
  next_step_ = 0;
  retry_now();
}

void PanelReach::retry_requested() {
  if (!showing_) return;
  next_step_ = 0;
  retry_now();
}

void PanelReach::retry_due() {
  if (!showing_ || form_submission_) return;
  retry_now();
}

bool PanelReach::key_pressed(std::string_view key, bool control) {
  if (!showing_ || !is_retry_key(key, control)) return false;
  retry_requested();
  return true;
}

void PanelReach::retry_now() {
  surface_.retry_after(std::nullopt);
  // A failed form is never sent again: the document shown before it is
  // loaded instead, or the address itself when nothing was shown yet.
  if (form_submission_) {
    surface_.load(shown_url_.empty() ? failed_url_ : shown_url_);
    return;
  }
  surface_.load(failed_url_);
}

}  // namespace qos::shell
