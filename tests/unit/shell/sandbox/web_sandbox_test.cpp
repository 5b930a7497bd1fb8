/*
 * Checks the texts that tell whether web pages run inside the sandbox, without starting a process.
 * Probe results are built by hand and passed to decide_web_sandbox; the decision then goes through
 * web_sandbox_line and web_sandbox_notice. Of the ends listed, just an exit with status 0 turns
 * the sandbox on. The remaining rows fix how a reason is cleaned, shortened and worded.
 */
#include "shell/sandbox/web_sandbox.h"

#include <gtest/gtest.h>

#include <string>

namespace qos::shell {
namespace {

using ProbeKind = SandboxProbeResult::Kind;

// The defaults describe a clean end of the launcher, so a row states just what differs. For a
// program that did not start, error_text carries the system's message.
SandboxProbeResult probe_result(ProbeKind kind, int status = 0, std::string error_text = {},
                                std::string program = "/usr/bin/bwrap") {
  SandboxProbeResult result;
  result.kind = kind;
  result.status = status;
  result.error_text = std::move(error_text);
  result.program = std::move(program);
  // Appears in the text for a hung launcher, where 5000 ms is written as "5 s".
  result.limit = std::chrono::milliseconds(5000);
  return result;
}

TEST(WebSandboxDecision, OnOnlyWhenTheLauncherRanToACleanEnd) {
  const std::string long_reason(300, 'x');
  // "ñ" (two bytes) straddling the cut at 200 bytes is dropped whole.
  const std::string straddling = std::string(199, 'a') + "\xc3\xb1" + "tail";
  struct Case {
    const char* name;
    SandboxProbeResult probe;
    std::string line;
  };
  // The status decides, not the output: a warning with status 0 still means on. For a failure, the
  // first line is used; a leading "bwrap: " is dropped because it repeats the program's file name,
  // while "setup: " stays. Tab and escape become spaces, so "bad\tthing\x1b[31m" reads "bad thing
  // [31m". If nothing is left after that, the text falls back to the exit status.
  const Case cases[] = {
      {"clean end", probe_result(ProbeKind::kExited, 0), "web sandbox: on"},
      {"clean end, talkative", probe_result(ProbeKind::kExited, 0, "bwrap: some warning\n"),
       "web sandbox: on"},
      {"launcher missing", probe_result(ProbeKind::kMissing, 0, {}, "/usr/bin/bwrap"),
       "web sandbox: unavailable on this desk (no /usr/bin/bwrap)"},
      {"bus proxy missing", probe_result(ProbeKind::kMissing, 0, {}, "/usr/bin/xdg-dbus-proxy"),
       "web sandbox: unavailable on this desk (no /usr/bin/xdg-dbus-proxy)"},
      {"not started", probe_result(ProbeKind::kNotStarted, 0, "Permission denied"),
       "web sandbox: unavailable on this desk (/usr/bin/bwrap cannot be started: Permission "
       "denied)"},
      {"namespaces refused, its own name dropped",
       probe_result(
           ProbeKind::kExited, 1,
           "bwrap: No permissions to create new namespace, likely because the kernel does not "
           "allow non-privileged user namespaces.\nsecond line\n"),
       "web sandbox: unavailable on this desk (/usr/bin/bwrap failed: No permissions to create "
       "new namespace, likely because the kernel does not allow non-privileged user "
       "namespaces.)"},
      {"another name kept", probe_result(ProbeKind::kExited, 1, "setup: operation not permitted"),
       "web sandbox: unavailable on this desk (/usr/bin/bwrap failed: setup: operation not "
       "permitted)"},
      {"control characters blanked",
       probe_result(ProbeKind::kExited, 1, "bwrap: bad\tthing\x1b[31m\r\n"),
       "web sandbox: unavailable on this desk (/usr/bin/bwrap failed: bad thing [31m)"},
      {"silent failure", probe_result(ProbeKind::kExited, 127),
       "web sandbox: unavailable on this desk (/usr/bin/bwrap ended with status 127)"},
      {"blank complaint", probe_result(ProbeKind::kExited, 1, "bwrap:    \n"),
       "web sandbox: unavailable on this desk (/usr/bin/bwrap ended with status 1)"},
      {"complaint cut", probe_result(ProbeKind::kExited, 1, long_reason),
       "web sandbox: unavailable on this desk (/usr/bin/bwrap failed: " + std::string(200, 'x') +
           "...)"},
      {"cut between characters", probe_result(ProbeKind::kExited, 1, straddling),
       "web sandbox: unavailable on this desk (/usr/bin/bwrap failed: " + std::string(199, 'a') +
           "...)"},
      {"killed", probe_result(ProbeKind::kSignalled, 31),
       "web sandbox: unavailable on this desk (/usr/bin/bwrap was killed by signal 31)"},
      {"hung", probe_result(ProbeKind::kTimedOut),
       "web sandbox: unavailable on this desk (/usr/bin/bwrap did not finish within 5 s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SandboxDecision decision = decide_web_sandbox(c.probe);
    EXPECT_EQ(web_sandbox_line(decision), c.line);
    // The expected flag is derived from the expected line, so the two cannot disagree within a
    // row.
    EXPECT_EQ(decision.enabled, c.line == "web sandbox: on");
    if (decision.enabled) {
      // There is nothing to announce while the sandbox is on.
      EXPECT_EQ(web_sandbox_notice(decision), "");
    } else {
      // The notice repeats the line word for word and adds the consequence, so a change to the
      // line's wording changes both.
      EXPECT_EQ(web_sandbox_notice(decision), c.line + "; pages run without it");
    }
  }
}

// Given in whole seconds, 250 ms would read as 0 s.
TEST(WebSandboxDecision, ALimitUnderASecondIsGivenInMilliseconds) {
  SandboxProbeResult hung = probe_result(ProbeKind::kTimedOut);
  hung.limit = std::chrono::milliseconds(250);
  EXPECT_EQ(decide_web_sandbox(hung).reason, "/usr/bin/bwrap did not finish within 250 ms");
}

}  // namespace
}  // namespace qos::shell
