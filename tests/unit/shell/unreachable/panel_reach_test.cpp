/*
 * Feeds failures, due timers, network changes, key presses and commits to the retry decisions for
 * an unreachable panel, and compares the exact calls these make on a recording surface. No clock
 * runs: a retry delay is just written down, and a test calls retry_due itself where the timer
 * would fire. Reading the record empties it, so each comparison covers the calls since the
 * previous one, in order. That is why some tests read and drop the record before the step they are
 * about.
 */
#include "shell/unreachable/panel_reach.h"

#include <gtest/gtest.h>

#include <vector>

namespace qos::shell {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
namespace f = failure;

constexpr const char* kPanel = "https://panel.example.com/";

// Records what the decisions ask of the window system, as text lines.
class Recorder final : public UnreachableSurface {
 public:
  // Reason and retry label share one line, so a notice without a timed retry ends in " | " with
  // nothing after it. The title is kept apart, as one test alone compares it.
  void show_unreachable(const UnreachableNotice& notice) override {
    calls.push_back("show " + notice.reason + " | " + notice.next_retry);
    title = notice.title;
  }
  void hide_unreachable() override { calls.push_back("hide"); }
  void load(const std::string& url) override { calls.push_back("load " + url); }
  // No delay means that the timer is to stop. It is recorded as "timer off", which keeps it
  // distinct from a delay of zero, "timer 0".
  void retry_after(std::optional<milliseconds> delay) override {
    calls.push_back(delay ? "timer " + std::to_string(delay->count()) : "timer off");
  }
  void watch_network() override { calls.push_back("watch"); }

  // Hands over the calls so far and leaves the list empty for the next comparison.
  std::vector<std::string> take() { return std::exchange(calls, {}); }

  std::vector<std::string> calls;
  std::string title;
};

// The closing false says that the failed load was not a sent form, so the schedule may repeat it.
LoadFailure refused(std::string url = kPanel) {
  return {std::string(f::kIoDomain), f::kIoConnectionRefused, std::move(url), false};
}

// Stops right after the separator: a test appends the label it expects, or uses the text alone
// when no retry is timed.
const std::string kRefusedPanel = "show The panel's host refused or dropped the connection. | ";

// The surface must stay the first member: members are built in this order and destroyed in
// reverse, so it exists before reach is given it and outlives reach.
struct Fixture {
  Recorder surface;
  PanelReach reach{"Quintara OS", kPanel, surface};
};

TEST(PanelReach, FirstFailureShowsTheViewStartsTheScheduleAndWatchesTheNetworkOnce) {
  Fixture fx;
  fx.reach.load_failed(refused());
  EXPECT_EQ(fx.surface.title, "Quintara OS can't reach the panel");
  EXPECT_EQ(fx.surface.take(), (std::vector<std::string>{kRefusedPanel + "Trying again in 1 s",
                                                         "timer 1000", "watch"}));
  // Each failure of a timed retry waits the next step, from that failure;
  // the monitor is created only once.
  const int expected[] = {2, 4, 8, 16, 30, 30, 30};
  // Starts at 2 because the first failure, above, already used the 1 s step. The repeated 30 shows
  // that the delay stays at the last step.
  for (int step : expected) {
    fx.reach.retry_due();
    // The old timer is switched off before the load starts, and no "hide" appears: the view stays
    // up while the retry runs.
    EXPECT_EQ(fx.surface.take(),
              (std::vector<std::string>{"timer off", "load " + std::string(kPanel)}));
    fx.reach.load_failed(refused());
    EXPECT_EQ(
        fx.surface.take(),
        (std::vector<std::string>{kRefusedPanel + "Trying again in " + std::to_string(step) + " s",
                                  "timer " + std::to_string(step * 1000)}));
  }
}

TEST(PanelReach, WhatEachReportDoes) {
  struct Case {
    const char* what;
    std::function<void(PanelReach&)> before;  // with the view up after two failures
    std::function<void(PanelReach&)> report;
    std::vector<std::string> expected;
    bool showing_after;
  };
  const std::string load = "load " + std::string(kPanel);
  const Case cases[] = {
      {"network available: at once, and the schedule starts again",
       {},
       [](PanelReach& r) { r.network_changed(true); },
       {"timer off", load},
       true},
      {"network gone: nothing", {}, [](PanelReach& r) { r.network_changed(false); }, {}, true},
      {"Try Again: at once",
       {},
       [](PanelReach& r) { r.retry_requested(); },
       {"timer off", load},
       true},
      {"F5",
       {},
       [](PanelReach& r) { EXPECT_TRUE(r.key_pressed("F5", false)); },
       {"timer off", load},
       true},
      {"F5 with Control",
       {},
       [](PanelReach& r) { EXPECT_TRUE(r.key_pressed("F5", true)); },
       {"timer off", load},
       true},
      {"Ctrl+R",
       {},
       [](PanelReach& r) { EXPECT_TRUE(r.key_pressed("r", true)); },
       {"timer off", load},
       true},
      {"Ctrl+Shift+R",
       {},
       [](PanelReach& r) { EXPECT_TRUE(r.key_pressed("R", true)); },
       {"timer off", load},
       true},
      {"a plain r is no retry",
       {},
       [](PanelReach& r) { EXPECT_FALSE(r.key_pressed("r", false)); },
       {},
       true},
      {"F4 is no retry",
       {},
       [](PanelReach& r) { EXPECT_FALSE(r.key_pressed("F4", true)); },
       {},
       true},
      {"a commit hides the view",
       {},
       [](PanelReach& r) { r.committed(kPanel); },
       {"timer off", "hide"},
       false},
      {"a silent failure (a retry cancelled by the next) changes nothing",
       {},
       [](PanelReach& r) {
         r.load_failed({"WebKitNetworkError", 302, kPanel, false});
       },
       {},
       true},
      {"a different reason changes the sentence, not the schedule",
       {},
       [](PanelReach& r) {
         // This is the third failure after the two of the set-up, so it takes the third step of 1,
         // 2, 4. A schedule restarted by the new reason would say 1 s.
         r.load_failed({std::string(f::kIoDomain), f::kIoNetworkUnreachable, kPanel, false});
       },
       {"show This computer is not connected to a network. | Trying again in 4 s", "timer 4000"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture fx;
    // Two failures with a due retry between them leave the view up and the 2 s step pending. The
    // take() that follows drops those lines, so a case sees just what its own report causes.
    fx.reach.load_failed(refused());
    fx.reach.retry_due();
    fx.reach.load_failed(refused());
    fx.surface.take();
    c.report(fx.reach);
    EXPECT_EQ(fx.surface.take(), c.expected);
    EXPECT_EQ(fx.reach.showing(), c.showing_after);
  }
}

TEST(PanelReach, AResetRestartsTheScheduleAtItsFirstStep) {
  // The unary plus turns each lambda into a plain function pointer. Without it the three would
  // have three different types, and the braced list could not be deduced.
  for (auto reset : {+[](PanelReach& r) { r.network_changed(true); },
                     +[](PanelReach& r) { r.retry_requested(); },
                     +[](PanelReach& r) { (void)r.key_pressed("F5", false); }}) {
    Fixture fx;
    // Four failures use up 1, 2, 4 and 8 s, so the next would wait 16 s. A label of 1 s afterwards
    // can come only from the reset.
    for (int i = 0; i < 4; ++i) {
      fx.reach.load_failed(refused());
      fx.reach.retry_due();
    }
    reset(fx.reach);
    fx.surface.take();
    fx.reach.load_failed(refused());
    EXPECT_EQ(fx.surface.take(),
              (std::vector<std::string>{kRefusedPanel + "Trying again in 1 s", "timer 1000"}));
  }
}

TEST(PanelReach, AfterACommitTheNextFailureStartsFromTheFirstStep) {
  Fixture fx;
  // Three failures use up 1, 2 and 4 s; without the commit the next one would wait 8 s.
  for (int i = 0; i < 3; ++i) {
    fx.reach.load_failed(refused());
    fx.reach.retry_due();
  }
  fx.reach.committed(kPanel);
  fx.surface.take();
  fx.reach.load_failed(refused());
  // The network is already watched: no second monitor.
  EXPECT_EQ(fx.surface.take(),
            (std::vector<std::string>{kRefusedPanel + "Trying again in 1 s", "timer 1000"}));
}

// While the view is down, the timer, the network, Try Again and F5 cause no load, and a commit has
// nothing to hide. key_pressed returns false here, so the key is not claimed. The two failures at
// the end are of the silent kind and must not raise the view.
TEST(PanelReach, NothingShowsNothingIsRetried) {
  Fixture fx;
  fx.reach.network_changed(true);
  fx.reach.retry_due();
  fx.reach.retry_requested();
  EXPECT_FALSE(fx.reach.key_pressed("F5", false));
  fx.reach.committed(kPanel);
  fx.reach.load_failed({std::string(f::kPolicyDomain), 101, "mailto:caja@example.com", false});
  fx.reach.load_failed({"WebKitNetworkError", 302, kPanel, false});
  EXPECT_EQ(fx.surface.take(), std::vector<std::string>{});
  EXPECT_FALSE(fx.reach.showing());
}

TEST(PanelReach, AnUntrustedCertificateIsRetriedOnlyOnANetworkChangeOrRequest) {
  Fixture fx;
  // The view comes up with an empty label and the timer off. The network is still watched, since a
  // change there is one of the two things that load the page again.
  fx.reach.load_failed({std::string(f::kTlsDomain), f::kTlsBadCertificate, kPanel, false});
  EXPECT_EQ(fx.surface.take(),
            (std::vector<std::string>{"show The panel's certificate is not trusted. | ",
                                      "timer off", "watch"}));
  fx.reach.network_changed(true);
  EXPECT_EQ(fx.surface.take(),
            (std::vector<std::string>{"timer off", "load " + std::string(kPanel)}));
  fx.reach.load_failed({std::string(f::kTlsDomain), f::kTlsBadCertificate, kPanel, false});
  fx.surface.take();
  fx.reach.retry_requested();
  EXPECT_EQ(fx.surface.take(),
            (std::vector<std::string>{"timer off", "load " + std::string(kPanel)}));
}

TEST(PanelReach, AFailedFormIsNeverSentAgainTryAgainLoadsTheLastShownDocument) {
  Fixture fx;
  // This commit gives Try Again its target: the document last shown, not the address the form was
  // sent to.
  fx.reach.committed("https://panel.example.com/pedidos?dia=3");
  fx.reach.load_failed({std::string(f::kIoDomain), f::kIoConnectionRefused,
                        "https://panel.example.com/guardar", true});
  EXPECT_EQ(fx.surface.take(), (std::vector<std::string>{kRefusedPanel, "timer off", "watch"}));
  // Neither of the two automatic ways to retry may load anything while the failed load is a form,
  // so the record must stay empty.
  fx.reach.network_changed(true);
  fx.reach.retry_due();
  EXPECT_EQ(fx.surface.take(), std::vector<std::string>{});
  fx.reach.retry_requested();
  EXPECT_EQ(fx.surface.take(), (std::vector<std::string>{
                                   "timer off", "load https://panel.example.com/pedidos?dia=3"}));
  // That load is a GET: when it fails, it is retried like any other.
  fx.reach.load_failed(refused("https://panel.example.com/pedidos?dia=3"));
  EXPECT_EQ(fx.surface.take(),
            (std::vector<std::string>{kRefusedPanel + "Trying again in 1 s", "timer 1000"}));
}

TEST(PanelReach, ALaterFailureElsewhereNamesThatHostAndRetriesThatAddress) {
  Fixture fx;
  fx.reach.committed(kPanel);
  // The capitals and the port test two things at once: the sentence shows the bare host in lower
  // case, while the retry loads the address exactly as it was given.
  const std::string other = "https://Facturas.Example.NET:8443/lista";
  fx.reach.load_failed({std::string(f::kResolverDomain), f::kResolverNotFound, other, false});
  EXPECT_EQ(fx.surface.take(),
            (std::vector<std::string>{
                "show The name facturas.example.net does not resolve. | Trying again in 1 s",
                "timer 1000", "watch"}));
  fx.reach.retry_due();
  EXPECT_EQ(fx.surface.take(), (std::vector<std::string>{"timer off", "load " + other}));
  // Another page of the panel's own host speaks of the panel again.
  fx.reach.load_failed(refused("https://PANEL.example.com/otra"));
  // Hosts are compared without regard to case, so PANEL.example.com counts as the panel. The wait
  // goes on to 2 s although the address changed, because no commit or reset came between the
  // failures.
  EXPECT_EQ(fx.surface.take()[0], kRefusedPanel + "Trying again in 2 s");
}

TEST(RetrySchedule, StandardStepsThenThirtySecondsForGood) {
  const RetrySchedule schedule = RetrySchedule::standard();
  const int expected[] = {1, 2, 4, 8, 16, 30, 30, 30};
  for (std::size_t i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(schedule.delay(i), seconds(expected[i])) << i;
  // An index far past the last step still gives 30 s, so a failure count that keeps growing needs
  // no limit of its own.
  EXPECT_EQ(schedule.delay(1'000'000), seconds(30));
  // An empty schedule is the standard one, never a retry without a pause.
  EXPECT_EQ(RetrySchedule{}.delay(0), seconds(1));
}

TEST(RetrySchedule, TheLabelRoundsUpAndNeverPromisesZero) {
  Recorder surface;
  // Delays that are not whole seconds show the rounding: 250 ms reads as 1 s and 1500 ms as 2 s. A
  // delay of 0 ms also reads as 1 s.
  PanelReach reach("Quintara OS", kPanel, surface,
                   RetrySchedule{{milliseconds(250), milliseconds(1500), milliseconds(0)}});
  std::vector<std::string> labels;
  for (int i = 0; i < 3; ++i) {
    reach.load_failed(refused());
    // The show line is recorded before the timer line, so it is entry 0; cutting off the known
    // prefix leaves just the label.
    labels.push_back(surface.take()[0].substr(kRefusedPanel.size()));
    reach.retry_due();
    surface.take();
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Trying again in 1 s", "Trying again in 2 s",
                                              "Trying again in 1 s"}));
}

}  // namespace
}  // namespace qos::shell
