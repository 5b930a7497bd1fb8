/*
 * Builds the updater service and the pkexec runner it shares with the startup update task.
 */
#include "app/services/services.h"
#include "bridge/services/updater/updater_service.h"

namespace qos::app {

update::PrivilegedRunner pkexec_runner(const shell::Deployment& deployment) {
  // The program is copied into the closure, so the runner stays valid after `deployment` is gone.
  return [program = deployment.pkexec_program](const update::ElevatedCall& call) {
    return update::run_with_pkexec(program, call);
  };
}

bridge::Service updater_service(const ServiceInputs& in) {
  const shell::ShellSettings& settings = in.context.settings;
  // The certificate and limits are captured by value once, while the environment is built anew on
  // each call.
  return bridge::updater::make_updater_service({
      .version = settings.version,
      .environment =
          [pem = settings.deployment.extra_trusted_cert_pem,
           limits = update_transfer_limits(settings.deployment)] {
            return update::CheckEnvironment::of_running_build(pem, limits);
          },
      .run_privileged = pkexec_runner(settings.deployment),
  });
}

}  // namespace qos::app
