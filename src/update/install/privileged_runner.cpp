/*
 * Runs the administrator's installer through pkexec and reduces the outcome to true or false.
 * run_with_pkexec() checks the program, starts it with a pipe as standard input, writes the whole
 * input, closes the pipe and waits for the exit status. on_main_thread() wraps such a runner so
 * that the call runs as a posted task while the calling thread waits on a future.
 */
#include "update/install/privileged_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <future>
#include <memory>

#include "update/install/root_install.h"

extern char** environ;

namespace qos::update {
namespace {

// Writes all of `data` to `fd`; a reader that went away is a failure, not a
// signal that ends the process.
bool write_all(int fd, std::string_view data) {
  sigset_t pipe_signal;
  sigset_t previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // Blocked for this thread only, so a broken pipe shows up as EPIPE from write() and the signal
  // stays pending.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  bool ok = true;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    // A pipe may take only part: of 100 bytes with n = 60, the last 40 go round again.
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (!ok) {
    // Takes the pending SIGPIPE without waiting; left pending, it would be delivered once the old
    // mask is back.
    timespec none{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &none) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

}  // namespace

PrivilegedRunner on_main_thread(MainThreadPoster post, PrivilegedRunner run) {
  return [post = std::move(post), run = std::move(run)](const ElevatedCall& call) {
    if (!post || !run) return false;
    // Owned by the task: if the loop drops the task, the promise breaks and
    // the waiting side learns it at once.
    auto outcome = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = outcome->get_future();
    post([outcome, run, call]() mutable {
      outcome->set_value(run(call));
      outcome.reset();
    });
    // Drops this side's share of the promise. Otherwise a dropped task would leave the promise
    // alive and get() would wait for ever.
    outcome.reset();
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return false;
    }
  };
}

bool run_with_pkexec(const std::string& pkexec_program, const ElevatedCall& call) {
  if (!application_of_installer(call.program)) return false;
  int in[2];
  // Close-on-exec keeps the write end out of the child, which would otherwise never see the end of
  // its input; the copy made by dup2 stays open.
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  std::string program = call.program.native();
  char* const argv[] = {const_cast<char*>(pkexec_program.c_str()), program.data(),
                        const_cast<char*>(call.operation.c_str()), nullptr};
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, pkexec_program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  if (spawned != 0) {
    ::close(in[1]);
    return false;
  }
  // The read end is closed here by now, so a child that exits early makes this fail instead of
  // block. Even then the child is waited for, so no zombie remains.
  bool written = write_all(in[1], call.input);
  ::close(in[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qos::update
