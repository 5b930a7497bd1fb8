/*
 * Runs the sandbox probe against real child processes, with small shell scripts in place of the
 * launcher. The fixture gives each test a fresh directory and helpers that write a script and wrap
 * its path in a request. A test passes the request to run_sandbox_probe, checks how the child
 * ended, and often feeds the result to decide_web_sandbox to check the reason given. The cases
 * cover ordinary ends, programs that cannot run, leftover children and a change of user.
 */
#include "shell/sandbox/sandbox_probe.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qos::shell {
namespace {

namespace fs = std::filesystem;
using LauncherEnd = SandboxProbeResult::Kind;

// Stand-ins for the launcher: shell scripts in a fresh directory.
class FakeLaunchers : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable string, which then holds the real
    // path.
    std::string pattern = (fs::temp_directory_path() / "qos-sandbox-probe-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // mkdtemp makes the directory for its owner alone. Others need the right to pass through it,
    // or the script could not be started once the probe runs as another user.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }
  void TearDown() override {
    // With an error code the removal reports failure without throwing out of the teardown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Writing the same name again replaces the script, which the loops below rely on.
  std::string script(const std::string& name, const std::string& body, bool executable = true) {
    const fs::path path = dir_ / name;
    // The temporary stream closes at the end of this statement. A script still open for writing
    // could be refused by the kernel when it is executed.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), executable ? 0755 : 0644);
    return path.string();
  }

  // The long default limit keeps a slow machine from turning an ordinary end into a timeout.
  SandboxProbeRequest request(const std::string& program,
                              std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    SandboxProbeRequest request;
    // What must be present and what is run are separate fields; here they name the same program,
    // and a test may replace the first.
    request.required = {program};
    request.argv = {program};
    request.limit = limit;
    return request;
  }

  // Whether a process the probe's program started still runs (a zombie
  // waiting for its new parent counts as ended).
  static bool still_running(const std::string& pid_file) {
    std::ifstream in(pid_file);
    pid_t pid = 0;
    if (!(in >> pid) || pid <= 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // No stat text means the process is gone.
    if (text.empty()) return false;
    // The program name stands in parentheses and may itself hold spaces or a closing one, so the
    // search starts from the end. In "42 (sleep) S 1" the last parenthesis is at 9 and the state
    // letter at 11.
    const size_t state = text.rfind(')') + 2;
    return state < text.size() && text[state] != 'Z' && text[state] != 'X';
  }

  fs::path dir_;
};

TEST_F(FakeLaunchers, TheLaunchersOwnEndDecides) {
  struct Case {
    const char* name;
    std::string body;
    LauncherEnd kind;
    int status;
    std::string reason;
  };
  // The expected reason starts after the program path. The script is named "fake", so its own
  // "fake: " prefix is dropped, and "more" on the second line is left out. The flood is far larger
  // than a pipe holds: unless the probe keeps reading, the script blocks and does not reach exit
  // 4.
  const Case cases[] = {
      {"clean end", "exit 0", LauncherEnd::kExited, 0, ""},
      {"refused, with its reason",
       "echo 'fake: No permissions to create new namespace' >&2; echo more >&2; exit 1",
       LauncherEnd::kExited, 1, "failed: No permissions to create new namespace"},
      {"silent failure", "exit 3", LauncherEnd::kExited, 3, "ended with status 3"},
      {"killed", "kill -KILL $$", LauncherEnd::kSignalled, SIGKILL, "was killed by signal 9"},
      {"a flood on standard error is read and cut",
       "head -c 1048576 /dev/zero | tr '\\0' 'x' >&2; exit 4", LauncherEnd::kExited, 4,
       "failed: " + std::string(200, 'x') + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program = script("fake", c.body);
    const SandboxProbeResult result = run_sandbox_probe(request(program));
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.status, c.status);
    // Two limits apply: the probe keeps at most 4096 bytes, and the decision later cuts the reason
    // to 200.
    EXPECT_LE(result.error_text.size(), 4096u);
    const SandboxDecision decision = decide_web_sandbox(result);
    // An empty reason in the table marks the row where the sandbox is on.
    EXPECT_EQ(decision.enabled, c.reason.empty());
    if (!c.reason.empty()) {
      EXPECT_EQ(decision.reason, program + " " + c.reason);
    }
  }
}

TEST_F(FakeLaunchers, WhatCannotRunIsNotRun) {
  // The runnable scripts create this file, so its absence at the end shows that none of them was
  // started.
  const std::string marker = (dir_ / "ran").string();
  const std::string present = script("present", "touch " + marker);
  const std::string not_executable = script("plain", "touch " + marker, false);
  // This file exists and is executable, so it passes the presence check and fails at the start
  // itself. The system's message is about the missing interpreter, not about the script.
  const std::string bad_interpreter = (dir_ / "bad-interpreter").string();
  std::ofstream(bad_interpreter) << "#!/nonexistent/interpreter\n";
  ::chmod(bad_interpreter.c_str(), 0755);

  struct Case {
    const char* name;
    std::vector<std::string> required;
    std::string program;
    LauncherEnd kind;
    std::string reason;
  };
  const std::string absent = (dir_ / "absent").string();
  const Case cases[] = {
      {"launcher absent", {absent}, absent, LauncherEnd::kMissing, "no " + absent},
      {"a required helper absent, the launcher there",
       {present, absent},
       present,
       LauncherEnd::kMissing,
       "no " + absent},
      {"not executable",
       {not_executable},
       not_executable,
       LauncherEnd::kMissing,
       "no " + not_executable},
      {"cannot be started",
       {bad_interpreter},
       bad_interpreter,
       LauncherEnd::kNotStarted,
       bad_interpreter + " cannot be started: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SandboxProbeRequest req = request(c.program);
    // Replaces the default, so the second row can miss a helper while its launcher is there.
    req.required = c.required;
    const SandboxProbeResult result = run_sandbox_probe(req);
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(decide_web_sandbox(result).reason, c.reason);
  }
  EXPECT_FALSE(fs::exists(marker));
}

// A launcher that hangs, or that ends and leaves something behind holding its
// standard error, is not waited for past the limit, and what it started in
// its group ends with it.
TEST_F(FakeLaunchers, NothingOutlivesTheProbe) {
  const std::string pid_file = (dir_ / "child.pid").string();
  struct Case {
    const char* name;
    std::string body;
    LauncherEnd kind;
  };
  // The second shell exits at once, but its sleep inherits standard error and keeps it open. A
  // probe waiting for end of file would hang for 600 seconds; the expected kind is still an
  // ordinary exit.
  const Case cases[] = {
      {"hangs", "sleep 600 & echo $! > " + pid_file + "; wait", LauncherEnd::kTimedOut},
      {"ends, leaving a child on its standard error", "sleep 600 & echo $! > " + pid_file,
       LauncherEnd::kExited},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise the process number left by the previous row could satisfy the check below.
    fs::remove(pid_file);
    const std::string program = script("leaves", c.body);
    // The hanging row uses up its whole limit, so it gets 3 seconds, enough for the script to
    // record its child; the other must not reach its limit.
    const SandboxProbeResult result = run_sandbox_probe(request(
        program, std::chrono::milliseconds(c.kind == LauncherEnd::kTimedOut ? 3000 : 60000)));
    EXPECT_EQ(result.kind, c.kind);
    ASSERT_TRUE(fs::exists(pid_file));
    // Killed before the probe returned: it ends as soon as it is scheduled.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (still_running(pid_file) && std::chrono::steady_clock::now() < end) ::usleep(10000);
    // The child sleeps for 600 seconds, so within this wait it cannot have ended by itself.
    EXPECT_FALSE(still_running(pid_file));
  }
}

TEST_F(FakeLaunchers, RunsAsTheDesksUserWhenAsked) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing users needs root";
  // The script reports its user, group and full group list on standard error, and the failing
  // status turns that line into the reason.
  const std::string program = script("who", "echo \"who: $(id -u):$(id -g):$(id -G)\" >&2; exit 1");
  SandboxProbeRequest req = request(program);
  // Group 100 must show up and none of root's other groups may, so the group list is replaced
  // along with the user.
  req.as = ProbeUser{65534, 65534, {65534, 100}};
  EXPECT_EQ(decide_web_sandbox(run_sandbox_probe(req)).reason,
            program + " failed: 65534:65534:65534 100");
}

}  // namespace
}  // namespace qos::shell
