#include "update/install/start_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "update/install/child_process.h"

namespace qos::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child that waits until its sign was seen (the file `released` exists),
// then does `then`: so what it does after the sign never races the watch.
std::vector<std::string> after_the_sign(const fs::path& released, const std::string& then) {
  return {"/bin/sh", "-c",
          "while [ ! -e '" + released.native() + "' ]; do sleep 0.01; done; " + then};
}

TEST(WaitForStart, TellsUpFromEndedFromSilentFromFailedAndLeavesNoChildBehind) {
  const fs::path released =
      fs::temp_directory_path() / ("qos-start-watch-" + std::to_string(::getpid()));
  const StartSign never{[](int) { return false; }};
  // Seen at once; the child goes on from there.
  const StartSign shown{[&released](int) {
    std::ofstream(released) << "seen\n";
    return true;
  }};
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
      {"shows the sign and runs to the limit",
       {"sleep", "30"},
       shown,
       {.limit = 300ms},
       StartOutcome::kUp,
       true},
      {"shows the sign, then exits with 101",
       after_the_sign(released, "exit 101"),
       shown,
       {},
       StartOutcome::kFailed,
       false},
      {"shows the sign, then dies by a signal",
       after_the_sign(released, "kill -SEGV $$"),
       shown,
       {},
       StartOutcome::kFailed,
       false},
      // The user quit the new version: nothing to undo.
      {"shows the sign, then exits with 0",
       after_the_sign(released, "exit 0"),
       shown,
       {},
       StartOutcome::kUp,
       false},
      {"never shows the sign",
       {"sleep", "30"},
       never,
       {.limit = 300ms},
       StartOutcome::kNoSign,
       false},
      // Without a session bus: still running after the settling time.
      {"no bus, still running",
       {"sleep", "30"},
       {},
       {.limit = 1s, .settle = 200ms},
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
    std::remove(released.c_str());
    std::optional<int> pid = start_process(c.child);
    ASSERT_TRUE(pid.has_value());
    int signs = 0;

    EXPECT_EQ(wait_for_start(*pid, c.sign, c.wait, [&signs] { ++signs; }), c.outcome);

    const bool shown_sign = c.outcome == StartOutcome::kUp || c.outcome == StartOutcome::kFailed;
    EXPECT_EQ(signs, shown_sign ? 1 : 0);
    // Reaped (or killed and reaped) unless it is up.
    errno = 0;
    const bool exists = ::kill(*pid, 0) == 0;
    EXPECT_EQ(exists, c.still_running);
    if (exists) {
      ::kill(*pid, SIGKILL);
      ::waitpid(*pid, nullptr, 0);
    }
  }
  std::remove(released.c_str());
}

TEST(WaitForStart, TheSignIsAskedAboutTheStartedProcessUntilItShows) {
  const fs::path released =
      fs::temp_directory_path() / ("qos-start-ask-" + std::to_string(::getpid()));
  std::remove(released.c_str());
  std::optional<int> pid = start_process(after_the_sign(released, "exit 0"));
  ASSERT_TRUE(pid.has_value());
  std::vector<int> asked;
  const StartSign sign{[&](int p) {
    asked.push_back(p);
    if (asked.size() < 3) return false;
    std::ofstream(released) << "seen\n";
    return true;
  }};

  EXPECT_EQ(wait_for_start(*pid, sign, {.poll = 1ms}), StartOutcome::kUp);

  EXPECT_EQ(asked, std::vector<int>(3, *pid));
  std::remove(released.c_str());
}

}  // namespace
}  // namespace qos::update
