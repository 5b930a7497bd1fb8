// The probe `install-steps`: the shell's installation steps made visible to
// the end-to-end tests. Every step the installer passes is appended, with the
// process id, to the file QOS_TEST_INSTALL_STEPS names, and at the step
// QOS_TEST_PAUSE_AT names the installing thread stops for good, so a test can
// kill the process exactly there. A process whose own executable carries the
// version QOS_TEST_FAIL_AFTER_START names is a release that fails once up:
// right after it said it started, and once the process that started it has
// written that it saw so, it ends with status 101. The shipped shell reads no
// environment of its own.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "probes.h"
#include "update/install/bundle_installer.h"
#include "update/version_marker.h"

namespace qos::test_shell {
namespace {

// Whether `log` holds the line "<pid> <step>".
bool logged(const std::string& log, int pid, std::string_view step) {
  std::ifstream in(log);
  const std::string wanted = std::to_string(pid) + " " + std::string(step);
  for (std::string line; std::getline(in, line);) {
    if (line == wanted) return true;
  }
  return false;
}

// Ends with 101 after the parent saw this start's sign, when this
// executable is the release that must fail.
void fail_after_start(const std::string& log) {
  const char* version = std::getenv("QOS_TEST_FAIL_AFTER_START");
  if (version == nullptr || log.empty()) return;
  // The marker reader follows no link, so it gets the executable's own path.
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return;
  auto mine = qos::update::read_version_marker(executable);
  if (!mine || *mine != version) return;
  // Bounded: a parent that never sees the sign ends this start itself.
  for (int i = 0; i < 3000 && !logged(log, ::getppid(), "started"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::_exit(101);
}

}  // namespace

app::ShellAdditions install_steps_probe() {
  const char* log = std::getenv("QOS_TEST_INSTALL_STEPS");
  const char* pause_at = std::getenv("QOS_TEST_PAUSE_AT");
  std::string log_path = log ? log : "";
  std::string pause_step = pause_at ? pause_at : "";
  qos::update::set_install_step_observer([log_path, pause_step](std::string_view step) {
    if (!log_path.empty()) {
      const std::string line = std::to_string(::getpid()) + " " + std::string(step) + "\n";
      int fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) {
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
      }
    }
    if (!pause_step.empty() && step == pause_step) {
      for (;;) ::pause();
    }
  });
  return {.services = {},
          .wrap_grants = {},
          .keyless_endpoints = {},
          .retry_schedule = {},
          .after_start = [log_path] { fail_after_start(log_path); }};
}

}  // namespace qos::test_shell
