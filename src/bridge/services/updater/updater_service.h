#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "bridge/service.h"
#include "update/install/privileged_runner.h"
#include "update/update_checker.h"

namespace qos::bridge::updater {

// What the page's update commands need of the running shell.
struct UpdaterHost {
  std::string version;  // the running version
  // The platform, package kind and bundle of this build, asked for anew at
  // every check.
  std::function<Result<update::CheckEnvironment>()> environment;
  // Hands an elevated command to the main thread and waits for its outcome.
  update::PrivilegedRunner run_privileged;
};

// `updater`: check, download, install and download_and_install, each on the
// worker pool. Updates and packages live in the calling webview's resource
// table between calls; nothing here relaunches the shell.
Service make_updater_service(UpdaterHost host);

}  // namespace qos::bridge::updater
