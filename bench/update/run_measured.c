/* Runs a command and prints "WALL_SECONDS MAXRSS_KIB" on stdout once it has
 * exited; the command's own stdout goes to /dev/null, its stderr is kept.
 * Exits with the command's status (125 when it could not be run).
 *
 * A small launcher of its own, because a process started straight from a
 * large one (the Python bench) inherits that one's resident-set high-water
 * mark through fork and exec, and wait4 would report the launcher's size. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s COMMAND [ARG...]\n", argv[0]);
    return 125;
  }
  fflush(stdout);
  double started = now();
  pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 125;
  }
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    _exit(125);
  }
  int status = 0;
  struct rusage usage;
  /* The kernel folds every descendant the child waited for into this
   * figure: the largest single resident set in the tree. */
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      perror("wait4");
      return 125;
    }
  }
  double elapsed = now() - started;
  printf("%.6f %ld\n", elapsed, usage.ru_maxrss);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
