#include "update/install/start_watch.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

namespace qos::update {
namespace {

enum class Ending { kRunning, kClean, kFailed };

// Whether the child has ended (it is then reaped), and how.
Ending child_ending(int pid) {
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid)
      return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Ending::kClean : Ending::kFailed;
    if (got == 0) return Ending::kRunning;
    if (errno == EINTR) continue;
    // Reaped elsewhere (children ignored): whether it still exists says it
    // ended, but not how; the old version is the one known to run.
    return ::kill(pid, 0) != 0 && errno == ESRCH ? Ending::kFailed : Ending::kRunning;
  }
}

void end_child(int pid) {
  (void)::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

StartOutcome wait_for_start(int pid, const StartSign& sign, const StartWait& wait,
                            const std::function<void()>& on_sign) {
  const auto began = std::chrono::steady_clock::now();
  const auto deadline = began + wait.limit;
  bool signed_up = false;
  for (;;) {
    // Looked at before the sign each time: the name may come with the
    // child's last breath.
    if (const Ending ending = child_ending(pid); ending != Ending::kRunning) {
      if (!signed_up) return StartOutcome::kExited;
      return ending == Ending::kClean ? StartOutcome::kUp : StartOutcome::kFailed;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!signed_up && (sign.holds_name ? sign.holds_name(pid) : now - began >= wait.settle)) {
      signed_up = true;
      if (on_sign) on_sign();
      continue;
    }
    if (now >= deadline) {
      if (signed_up) return StartOutcome::kUp;
      end_child(pid);
      return StartOutcome::kNoSign;
    }
    std::this_thread::sleep_for(wait.poll);
  }
}

}  // namespace qos::update
