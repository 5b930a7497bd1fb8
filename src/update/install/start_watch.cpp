#include "update/install/start_watch.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

namespace qos::update {
namespace {

// True once the child has ended (and has been reaped).
bool child_ended(int pid) {
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return true;
    if (got == 0) return false;
    if (errno == EINTR) continue;
    // Reaped elsewhere (children ignored): whether it still exists says it.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
  }
}

void end_child(int pid) {
  (void)::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

StartOutcome wait_for_start(int pid, const StartSign& sign, const StartWait& wait) {
  const auto began = std::chrono::steady_clock::now();
  const auto deadline = began + wait.limit;
  for (;;) {
    if (child_ended(pid)) return StartOutcome::kExited;
    const auto now = std::chrono::steady_clock::now();
    if (sign.holds_name ? sign.holds_name(pid) : now - began >= wait.settle) {
      // The name may have come with the child's last breath.
      return child_ended(pid) ? StartOutcome::kExited : StartOutcome::kUp;
    }
    if (now >= deadline) {
      end_child(pid);
      return StartOutcome::kNoSign;
    }
    std::this_thread::sleep_for(wait.poll);
  }
}

}  // namespace qos::update
