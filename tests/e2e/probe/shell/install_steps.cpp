// The probe `install-steps`: the shell's installation steps made visible to
// the end-to-end tests. Every step the installer passes is appended, with the
// process id, to the file QOS_TEST_INSTALL_STEPS names, and at the step
// QOS_TEST_PAUSE_AT names the installing thread stops for good, so a test can
// kill the process exactly there. The shipped shell reads no environment of
// its own.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "probes.h"
#include "update/install/bundle_installer.h"

namespace qos::test_shell {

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
  return {};
}

}  // namespace qos::test_shell
