/*
 * Supplies the process service with its ways to end or restart the shell, either through the
 * platform's loop or at once.
 */
#include <unistd.h>

#include <cstdio>

#include "app/services/services.h"
#include "bridge/services/process/process_service.h"
#include "update/install/install_lock.h"
#include "update/install/relaunch.h"

namespace qos::app {

bridge::Service process_service(const ServiceInputs& in) {
  shell::Platform& platform = in.platform;
  return bridge::process::make_process_service({
      .request_exit = [&platform](int code) { return platform.request_exit(code); },
      .set_restart_flag = [] { update::mark_relaunch_due(); },
      .exit_now =
          [](int code) {
            // Comes before _exit, which would otherwise cut off a directory swap halfway.
            update::hold_swaps_for_exit();
            std::fflush(nullptr);
            _exit(code);
          },
      .relaunch_now =
          [&platform] {
            update::release_page_resources();
            // The name is given up before the process is replaced, so the successor finds it free.
            platform.give_up_instance_name();
            update::replace_process();
          },
  });
}

}  // namespace qos::app
