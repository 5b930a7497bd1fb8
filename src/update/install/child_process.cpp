/*
 * Spawns a child from an argument list and can wait for its end, reducing every failure to an
 * empty result.
 */
#include "update/install/child_process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace qos::update {

std::optional<int> start_process(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  // Borrowed from `argv`, whose strings must stay unchanged until the spawn returns.
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0)
    return std::nullopt;
  return pid;
}

std::optional<int> run_process(const std::vector<std::string>& argv) {
  std::optional<int> pid = start_process(argv);
  if (!pid) return std::nullopt;
  int status = 0;
  // A signal can interrupt the wait; giving up then would leave the child unreaped.
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace qos::update
