#include "update/install/start_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "update/install/child_process.h"

namespace qos::update {
namespace {

using namespace std::chrono_literals;

TEST(WaitForStart, TellsUpFromEndedFromSilentAndLeavesNoChildBehind) {
  const StartSign never{[](int) { return false; }};
  const StartSign always{[](int) { return true; }};
  const struct {
    const char* name;
    std::vector<std::string> child;
    StartSign sign;
    StartWait wait;
    StartOutcome outcome;
    bool still_running;  // the caller's to end
  } cases[] = {
      {"exits with 1", {"/bin/false"}, never, {}, StartOutcome::kExited, false},
      {"exits with 0 before any sign", {"/bin/true"}, never, {}, StartOutcome::kExited, false},
      {"holds the name", {"sleep", "30"}, always, {}, StartOutcome::kUp, true},
      {"never holds the name",
       {"sleep", "30"},
       never,
       {.limit = 300ms},
       StartOutcome::kNoSign,
       false},
      // Without a session bus: still running after the settling time.
      {"no bus, still running",
       {"sleep", "30"},
       {},
       {.limit = 20s, .settle = 200ms},
       StartOutcome::kUp,
       true},
      {"no bus, ends before settling",
       {"/bin/false"},
       {},
       {.limit = 20s, .settle = 10s},
       StartOutcome::kExited,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<int> pid = start_process(c.child);
    ASSERT_TRUE(pid.has_value());

    EXPECT_EQ(wait_for_start(*pid, c.sign, c.wait), c.outcome);

    // Reaped (or killed and reaped) unless it is up.
    errno = 0;
    const bool exists = ::kill(*pid, 0) == 0;
    EXPECT_EQ(exists, c.still_running);
    if (exists) {
      ::kill(*pid, SIGKILL);
      ::waitpid(*pid, nullptr, 0);
    }
  }
}

TEST(WaitForStart, TheSignIsAskedAboutTheStartedProcess) {
  std::optional<int> pid = start_process({"sleep", "30"});
  ASSERT_TRUE(pid.has_value());
  std::vector<int> asked;
  int calls = 0;
  const StartSign sign{[&](int p) {
    asked.push_back(p);
    return ++calls == 3;
  }};

  EXPECT_EQ(wait_for_start(*pid, sign, {.poll = 1ms}), StartOutcome::kUp);

  EXPECT_EQ(asked, std::vector<int>(3, *pid));
  ::kill(*pid, SIGKILL);
  ::waitpid(*pid, nullptr, 0);
}

}  // namespace
}  // namespace qos::update
