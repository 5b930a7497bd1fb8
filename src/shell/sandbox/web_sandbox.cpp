/*
 * Turns what one sandbox probe saw into an on/off decision and the text that reports it.
 * sandbox_probe_argv gives the command to run, decide_web_sandbox judges the result, and
 * web_sandbox_line and web_sandbox_notice put the decision into words. Nothing here starts a
 * process; these functions work on their arguments alone.
 */
#include "shell/sandbox/web_sandbox.h"

namespace qos::shell {
namespace {

// Enough of the launcher's complaint for a log line.
constexpr size_t kReasonBytes = 200;

// The first line of what the launcher wrote, without its own name in front,
// control characters blanked and cut to a log line's length.
std::string first_line(const std::string& text, const std::string& program) {
  std::string line = text.substr(0, text.find('\n'));
  // A program without a slash works too: rfind gives npos, and npos + 1 wraps to 0, so the whole
  // name is kept.
  const std::string base = program.substr(program.rfind('/') + 1);
  if (!base.empty() && line.starts_with(base + ": ")) line.erase(0, base.size() + 2);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  // The limit counts bytes and the dots come on top, so a cut line has at most 203 bytes.
  if (line.size() > kReasonBytes) {
    line.resize(kReasonBytes);
    // Not in the middle of a UTF-8 sequence.
    while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xc0) == 0x80)
      line.pop_back();
    // A lead byte now at the end has lost its continuation bytes to the loop above and would be
    // invalid alone.
    if (!line.empty() && static_cast<unsigned char>(line.back()) >= 0xc0) line.pop_back();
    line += "...";
  }
  return line;
}

std::string duration_text(std::chrono::milliseconds limit) {
  // 5000 ms reads "5 s", while 1500 ms is not a whole number of seconds and reads "1500 ms".
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

}  // namespace

std::vector<std::string> sandbox_probe_argv(const std::string& launcher) {
  // bwrap applies mounts in the order given, so the read-only root comes first and /proc, /dev and
  // /tmp are laid over it; a root bound last would hide them.
  return {launcher,
          "--unshare-pid",
          "--unshare-ipc",
          "--unshare-uts",
          "--unshare-net",
          "--ro-bind",
          "/",
          "/",
          "--proc",
          "/proc",
          "--dev",
          "/dev",
          "--tmpfs",
          "/tmp",
          "--die-with-parent",
          "--",
          "/usr/bin/true"};
}

SandboxDecision decide_web_sandbox(const SandboxProbeResult& probe) {
  using Kind = SandboxProbeResult::Kind;
  const std::string& program = probe.program;
  switch (probe.kind) {
    case Kind::kMissing: return {false, "no " + program};
    case Kind::kNotStarted: return {false, program + " cannot be started: " + probe.error_text};
    case Kind::kSignalled:
      return {false, program + " was killed by signal " + std::to_string(probe.status)};
    case Kind::kTimedOut:
      return {false, program + " did not finish within " + duration_text(probe.limit)};
    case Kind::kExited: break;
  }
  // Status 0 means on, even if the launcher wrote something on its standard error.
  if (probe.status == 0) return {true, {}};
  const std::string said = first_line(probe.error_text, program);
  if (said.empty()) return {false, program + " ended with status " + std::to_string(probe.status)};
  return {false, program + " failed: " + said};
}

std::string web_sandbox_line(const SandboxDecision& decision) {
  if (decision.enabled) return "web sandbox: on";
  return "web sandbox: unavailable on this desk (" + decision.reason + ")";
}

std::string web_sandbox_notice(const SandboxDecision& decision) {
  if (decision.enabled) return {};
  return web_sandbox_line(decision) + "; pages run without it";
}

}  // namespace qos::shell
