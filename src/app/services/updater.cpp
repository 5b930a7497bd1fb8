#include "app/services/services.h"
#include "bridge/services/updater/updater_service.h"

namespace qos::app {

update::PrivilegedRunner main_thread_privileged_runner(shell::Platform& platform) {
  return update::on_main_thread(
      [&platform](std::function<void()> task) { platform.post_to_main(std::move(task)); },
      update::run_with_pkexec);
}

bridge::Service updater_service(const ServiceInputs& in) {
  return bridge::updater::make_updater_service({
      .version = in.context.settings.version,
      .environment = update::CheckEnvironment::of_running_build,
      .run_privileged = main_thread_privileged_runner(in.platform),
  });
}

}  // namespace qos::app
