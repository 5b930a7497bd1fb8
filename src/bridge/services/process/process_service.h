#pragma once

#include <cstdint>
#include <functional>

#include "bridge/service.h"

namespace qos::bridge::process {

// The code a restart ends the event loop with; whether a relaunch follows is
// decided by the restart flag, not by the code.
inline constexpr std::int32_t kRestartExitCode = 2147483647;

// What the process service needs of the shell's run loop and exit sequence.
struct ProcessControl {
  // Asks the event loop to end with `code`; false when the loop is gone.
  std::function<bool(int code)> request_exit;
  // Makes the exit sequence relaunch the shell.
  std::function<void()> set_restart_flag;
  // Pre-exit cleanup, then the process ends with `code`. Does not return.
  std::function<void(int code)> exit_now;
  // Pre-exit cleanup, then a relaunch and the end of this process.
  std::function<void()> relaunch_now;
};

// `process`: exit and restart, both on the main thread.
Service make_process_service(ProcessControl control);

}  // namespace qos::bridge::process
