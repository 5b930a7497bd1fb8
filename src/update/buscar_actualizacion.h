#pragma once

#include <string>

#include "base/json.h"
#include "update/install/privileged_runner.h"
#include "update/install/relaunch.h"
#include "update/transfer_settings.h"

namespace qos::update {

// What the startup update task reaches through the running application.
struct UpdateTaskApp {
  Json updater_settings;          // the updater's entry of the service settings
  std::string version;            // the running package version
  std::string extra_trusted_pem;  // the build's extra trusted certificate, if any
  TransferLimits limits;
  // Runs an elevated command and waits for its outcome (on this thread).
  PrivilegedRunner run_privileged;
  RelaunchHooks relaunch;
};

// The shell's own update, once per start: remove what crashed installations
// left, then check, download, verify, install, relaunch; every failure ends
// it silently. Blocks its thread (for good when
// it relaunches), so it never runs on the main thread.
void buscar_actualizacion(const UpdateTaskApp& app);

// Called on the main thread. Starts `buscar_actualizacion` detached on a
// thread of its own and returns at once: nothing waits for it, and quitting
// the shell abandons it.
void start_buscar_actualizacion(UpdateTaskApp app);

}  // namespace qos::update
