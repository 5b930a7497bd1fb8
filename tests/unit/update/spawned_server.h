/*
 * Runs a child process with its standard input and output on pipes. The constructor blocks until
 * the child has printed a full line or 20 seconds have passed, and the destructor closes the input
 * and reaps the child. A failure at any step of the start leaves the port at 0, which callers must
 * check before using an address.
 */
#pragma once

// A test server in a process of its own (a fixture script), started with
// posix_spawn: it prints its port on the first line once listening and ends
// when its standard input closes, so it never outlives the test.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace qos::update::testing {

class SpawnedServer {
 public:
  explicit SpawnedServer(const std::vector<std::string>& command) {
    int to_child[2];
    int from_child[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. If the child held the write end
    // of its own input, it would not see the end of input when the destructor closes the pipe.
    if (pipe2(to_child, O_CLOEXEC) != 0) return;
    if (pipe2(from_child, O_CLOEXEC) != 0) {
      close(to_child[0]);
      close(to_child[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 leaves close-on-exec off on the new descriptors, so 0 and 1 survive the exec.
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    // With the parent's write end closed, read() returns 0 once the child exits, and the wait
    // below ends early.
    close(from_child[1]);
    stdin_ = to_child[1];
    if (spawned != 0) {
      pid_ = -1;
      close(from_child[0]);
      return;
    }
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd waiting{from_child[0], POLLIN, 0};
      // A timeout or an interrupted poll goes back to the deadline check, at most 100 ms later.
      if (poll(&waiting, 1, 100) <= 0) continue;
      char buffer[64];
      const ssize_t got = read(from_child[0], buffer, sizeof buffer);
      if (got <= 0) break;
      line.append(buffer, static_cast<size_t>(got));
    }
    close(from_child[0]);
    // Digits without a newline may be half a port number, so they are not used.
    if (line.find('\n') != std::string::npos) port_ = std::stoi(line);
  }

  ~SpawnedServer() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      int status = 0;
      // Gives the child about 2 seconds (100 times 20 ms) to exit. Once it has been reaped here,
      // the next waitpid returns -1, so the kill is skipped.
      for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(20'000);
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
  }

  // A copy would close the same pipe and reap the same process twice.
  SpawnedServer(const SpawnedServer&) = delete;
  SpawnedServer& operator=(const SpawnedServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace qos::update::testing
