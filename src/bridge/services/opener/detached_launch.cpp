#include "bridge/services/opener/detached_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace qos::bridge::opener {

namespace {

Error os_error(int code) { return make_error(std::system_category().message(code)); }

// Between fork and exec only async-signal-safe calls are allowed: the shell
// has other threads whose locks a child would inherit held.
[[noreturn]] void report_and_exit(int pipe_fd, int code) {
  [[maybe_unused]] ssize_t n = write(pipe_fd, &code, sizeof code);
  _exit(127);
}

[[noreturn]] void run_program(char* const* argv, int null_fd, int pipe_fd) {
  if (setsid() < 0) report_and_exit(pipe_fd, errno);
  for (int fd = 0; fd < 3; ++fd)
    if (dup2(null_fd, fd) < 0) report_and_exit(pipe_fd, errno);
      // Nothing of the shell's (sockets, files) stays open in the program; the
      // error pipe closes itself when exec succeeds.
#ifdef SYS_close_range
  syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
#endif
  // Signal state is inherited through exec; give the program the defaults.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &default_action, nullptr);
  execv(argv[0], argv);
  report_and_exit(pipe_fd, errno);
}

}  // namespace

Result<void> launch_detached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return os_error(ENOENT);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return os_error(errno);
  int error_pipe[2];
  if (pipe2(error_pipe, O_CLOEXEC) < 0) {
    const int code = errno;
    close(null_fd);
    return os_error(code);
  }

  const pid_t first = fork();
  if (first == 0) {
    close(error_pipe[0]);
    const pid_t second = fork();
    if (second < 0) report_and_exit(error_pipe[1], errno);
    if (second > 0) _exit(0);
    run_program(args.data(), null_fd, error_pipe[1]);
  }
  const int fork_error = first < 0 ? errno : 0;
  close(error_pipe[1]);
  close(null_fd);

  // The pipe ends when the program has started (close-on-exec) or carries
  // the errno of the step that failed.
  int child_error = 0;
  if (first > 0) {
    std::size_t got = 0;
    while (got < sizeof child_error) {
      const ssize_t n = read(error_pipe[0], reinterpret_cast<char*>(&child_error) + got,
                             sizeof child_error - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != sizeof child_error) child_error = 0;
    while (waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  close(error_pipe[0]);

  if (fork_error != 0) return os_error(fork_error);
  if (child_error != 0) return os_error(child_error);
  return success();
}

}  // namespace qos::bridge::opener
