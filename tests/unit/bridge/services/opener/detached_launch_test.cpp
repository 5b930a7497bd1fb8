/*
 * Starts real programs through `launch_detached` and inspects them from outside. A started process
 * is found by its command line under /proc, and its session, parent, descriptors and signal mask
 * are read there. A FIFO shows that the call returns while the program is still blocked, and a
 * table of commands that cannot start pins the error text. The tests therefore need a Linux /proc,
 * /bin/sleep and /bin/sh.
 */
#include "bridge/services/opener/detached_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "unit/bridge/services/opener/scratch_dir.h"

namespace qos::bridge::opener {
namespace {

using testing::read_file;
using testing::ScratchDir;
using testing::wait_for_file;

// Finds the process whose command line is exactly `argv`, waiting at most
// ten seconds for it to appear.
pid_t find_process(const std::vector<std::string>& argv) {
  // /proc/PID/cmdline ends every argument with a NUL, the last one too, so {"/bin/sleep", "60.7"}
  // is sought as "/bin/sleep\060.7\0".
  std::string wanted;
  for (const std::string& a : argv) wanted += a + '\0';
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      // Only all-digit names are processes; entries such as "self" would make `std::stoi` throw.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      // A process that ends during the scan reads as empty text, which does not equal a non-empty
      // command line.
      if (read_file(entry.path().string() + "/cmdline") == wanted) return std::stoi(name);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Gives the value after the colon and its blanks, or "" when the process is gone or has no such
// field.
std::string status_field(pid_t pid, const std::string& field) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":"))
      return line.substr(line.find_first_not_of(" \t", field.size() + 1));
  return "";
}

TEST(LaunchDetached, RunsApartFromTheShell) {
  // A descriptor without close-on-exec, which the program must not inherit.
  const int leaked = open("/dev/null", O_RDONLY);
  // Numbers 0 to 2 are open in the program anyway, so a leak could not be told apart there.
  ASSERT_GE(leaked, 3);
  // A duration no other process is likely to be sleeping, to find it by.
  const std::vector<std::string> argv = {"/bin/sleep", "60." + std::to_string(getpid())};
  Result<void> started = launch_detached(argv);
  close(leaked);
  ASSERT_TRUE(started.ok()) << started.error().message;
  const pid_t pid = find_process(argv);
  ASSERT_GT(pid, 0);
  const std::string proc = "/proc/" + std::to_string(pid);

  // Fields after the command name in /proc/PID/stat: state, ppid, pgrp, session.
  const std::string stat = read_file(proc + "/stat");
  // The command name stands in parentheses and may itself hold spaces or `)`, so reading starts
  // two characters after the last `)`.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0;
  fields >> state >> ppid >> pgrp >> session;
  EXPECT_EQ(session, pid) << "leads a session of its own";
  EXPECT_NE(ppid, static_cast<long>(getpid())) << "is not the shell's child";

  std::vector<std::string> fds;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
    fds.push_back(entry.path().filename().string() + " " +
                  std::filesystem::read_symlink(entry.path()).string());
  }
  // Directory order is unspecified; sorting makes the comparison stable.
  std::sort(fds.begin(), fds.end());
  EXPECT_EQ(fds, (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"}));
  // The mask is 16 hex digits, one bit per signal: all zeros means that no signal is blocked.
  EXPECT_EQ(status_field(pid, "SigBlk"), "0000000000000000");

  // Nothing else ends the program before its minute is over.
  kill(pid, SIGKILL);
}

TEST(LaunchDetached, ReturnsWithoutWaitingForTheProgram) {
  ScratchDir dir;
  const std::string fifo = dir / "gate";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The program blocks until the test opens the gate.
  ASSERT_TRUE(launch_detached({"/bin/sh", "-c", "read x < \"$0\"; touch \"$0.done\"", fifo}).ok());
  EXPECT_FALSE(std::filesystem::exists(fifo + ".done"));
  // Opening a FIFO for writing waits for a reader, so this line also waits until the shell has
  // reached its `read`.
  std::ofstream(fifo) << "go\n";
  EXPECT_TRUE(wait_for_file(fifo + ".done"));
}

TEST(LaunchDetached, ReportsWhyItCannotStart) {
  ScratchDir dir;
  const std::string not_executable = dir / "plain.txt";
  std::ofstream(not_executable) << "text";
  struct Case {
    std::vector<std::string> argv;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{dir / "missing", "https://a.test/"}, "No such file or directory"},
      {{not_executable, "https://a.test/"}, "Permission denied"},
      {{dir.path().string()}, "Permission denied"},
      {{}, "No such file or directory"},
      {{""}, "No such file or directory"},
  };
  for (const Case& c : cases) {
    Result<void> started = launch_detached(c.argv);
    // An empty `argv` has no first element to print.
    ASSERT_FALSE(started.ok()) << (c.argv.empty() ? "<empty>" : c.argv[0]);
    EXPECT_EQ(started.error().message, c.error);
  }
}

}  // namespace
}  // namespace qos::bridge::opener
