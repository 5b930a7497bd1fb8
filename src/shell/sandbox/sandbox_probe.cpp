#include "shell/sandbox/sandbox_probe.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qos::shell {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = SandboxProbeResult::Kind;

// Enough for the launcher's reason; the rest is read and dropped, so a
// chatty program never blocks on a full pipe.
constexpr size_t kKeptErrorBytes = 4096;

// Between two looks at whether the child has ended.
constexpr std::chrono::milliseconds kSlice{20};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Tells the parent why the child never reached exec, and ends it.
[[noreturn]] void fail_before_exec(int failure_out) {
  const int code = errno;
  ssize_t ignored = ::write(failure_out, &code, sizeof code);
  (void)ignored;
  ::_exit(127);
}

// The child's side, between fork and exec: only async-signal-safe calls.
[[noreturn]] void become_probe(char* const* argv, int error_out, int failure_out,
                               const ProbeUser* as) {
  ::setpgid(0, 0);
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) fail_before_exec(failure_out);
  if (::dup2(null_fd, 0) < 0 || ::dup2(null_fd, 1) < 0 || ::dup2(error_out, 2) < 0)
    fail_before_exec(failure_out);
  if (as != nullptr) {
    if (::setgroups(as->groups.size(), as->groups.data()) != 0 || ::setgid(as->gid) != 0 ||
        ::setuid(as->uid) != 0)
      fail_before_exec(failure_out);
  }
  // Nothing of this process's own reaches the launcher but the failure pipe,
  // which closes itself at exec.
  if (failure_out != 3) {
    if (::dup3(failure_out, 3, O_CLOEXEC) < 0) fail_before_exec(failure_out);
    failure_out = 3;
  }
  ::close_range(4, ~0U, 0);
  ::execv(argv[0], argv);
  fail_before_exec(failure_out);
}

// Reads what is there without blocking; false at end of file.
bool drain(int fd, std::string& kept) {
  char buffer[1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      const size_t room = kKeptErrorBytes - std::min(kKeptErrorBytes, kept.size());
      kept.append(buffer, std::min(room, static_cast<size_t>(got)));
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

}  // namespace

SandboxProbeResult run_sandbox_probe(const SandboxProbeRequest& request) {
  SandboxProbeResult result;
  result.limit = request.limit;
  for (const std::string& program : request.required) {
    if (::access(program.c_str(), X_OK) != 0) {
      result.kind = Kind::kMissing;
      result.program = program;
      return result;
    }
  }
  result.program = request.argv.empty() ? std::string() : request.argv.front();
  std::vector<char*> argv;
  for (const std::string& arg : request.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int error_pipe[2] = {-1, -1};
  int failure_pipe[2] = {-1, -1};
  auto not_started = [&](int code) {
    close_fd(error_pipe[0]);
    close_fd(error_pipe[1]);
    close_fd(failure_pipe[0]);
    close_fd(failure_pipe[1]);
    result.kind = Kind::kNotStarted;
    result.error_text = std::strerror(code);
    return result;
  };
  if (request.argv.empty()) return not_started(EINVAL);
  if (::pipe2(error_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return not_started(errno);
  if (::pipe2(failure_pipe, O_CLOEXEC) != 0) return not_started(errno);

  const Clock::time_point deadline = Clock::now() + request.limit;
  const pid_t pid = ::fork();
  if (pid < 0) return not_started(errno);
  if (pid == 0) {
    become_probe(argv.data(), error_pipe[1], failure_pipe[1], request.as ? &*request.as : nullptr);
  }
  // Both sides set the group, so a kill at the limit reaches it whoever wins.
  ::setpgid(pid, pid);
  close_fd(error_pipe[1]);
  close_fd(failure_pipe[1]);

  // Empty at exec; the child's error number when it never got there.
  int code = 0;
  ssize_t got = 0;
  do {
    got = ::read(failure_pipe[0], &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  close_fd(failure_pipe[0]);
  if (got == static_cast<ssize_t>(sizeof code)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return not_started(code);
  }

  bool open = true;
  for (;;) {
    siginfo_t info{};
    // Seen, not reaped: the group keeps its id while its leader is a zombie.
    if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      if (open) drain(error_pipe[0], result.error_text);
      if (info.si_code == CLD_EXITED) {
        result.kind = Kind::kExited;
        result.status = info.si_status;
      } else {
        result.kind = Kind::kSignalled;
        result.status = info.si_status;
      }
      break;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      result.kind = Kind::kTimedOut;
      result.status = 0;
      break;
    }
    const auto wait = std::min(kSlice, std::chrono::duration_cast<std::chrono::milliseconds>(
                                           deadline - now + std::chrono::milliseconds(1)));
    if (open) {
      pollfd watched{error_pipe[0], POLLIN, 0};
      if (::poll(&watched, 1, static_cast<int>(wait.count())) > 0)
        open = drain(error_pipe[0], result.error_text);
    } else {
      // Its standard error closed: it is ending now, as a rule.
      ::usleep(1000);
    }
  }
  // Whatever it left running in its group goes with it.
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  close_fd(error_pipe[0]);
  return result;
}

SandboxProbeResult probe_web_sandbox(std::optional<ProbeUser> as) {
  SandboxProbeRequest request;
  request.required = {kSandboxLauncher, kSandboxBusProxy};
  request.argv = sandbox_probe_argv(kSandboxLauncher);
  request.as = std::move(as);
  return run_sandbox_probe(request);
}

}  // namespace qos::shell
