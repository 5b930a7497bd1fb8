#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qos::shell {

// The engine runs every page process under this program, with a D-Bus proxy
// for the buses a page may reach; both paths are fixed inside the engine.
inline constexpr const char* kSandboxLauncher = "/usr/bin/bwrap";
inline constexpr const char* kSandboxBusProxy = "/usr/bin/xdg-dbus-proxy";

// How long the probe may take before the desk is judged unable to start the
// sandbox. It normally ends in a few milliseconds.
inline constexpr std::chrono::milliseconds kSandboxProbeLimit{5000};

// What one run of the sandbox probe saw.
struct SandboxProbeResult {
  enum class Kind {
    kMissing,     // `program` is not there or not executable
    kNotStarted,  // the launcher could not be started (`error_text`)
    kExited,      // it ended by itself with `status`
    kSignalled,   // it was killed by `status`, a signal number
    kTimedOut,    // it was still running at the limit and was killed
  };
  Kind kind = Kind::kExited;
  std::string program;
  int status = 0;
  // kNotStarted: the system's error; kExited: what the launcher wrote on its
  // standard error (bounded), the reason it gives for failing.
  std::string error_text;
  std::chrono::milliseconds limit{0};
};

// Whether the page processes run sandboxed, and why not when they do not.
struct SandboxDecision {
  bool enabled = false;
  std::string reason;
};

// The launcher's command line the probe runs: the namespaces and mounts the
// engine asks of it for a page process, around a program that does nothing.
std::vector<std::string> sandbox_probe_argv(const std::string& launcher);

// On when the launcher ran the probe to a clean end; otherwise off, with a
// one-line reason an administrator can act on.
SandboxDecision decide_web_sandbox(const SandboxProbeResult& probe);

// The line `check-release` prints for a desk: "web sandbox: on" or
// "web sandbox: unavailable on this desk (REASON)".
std::string web_sandbox_line(const SandboxDecision& decision);

// The one line the shell writes on standard error when it starts without the
// sandbox ("web sandbox: unavailable on this desk (REASON); pages run without
// it"); empty when the sandbox is on.
std::string web_sandbox_notice(const SandboxDecision& decision);

}  // namespace qos::shell
