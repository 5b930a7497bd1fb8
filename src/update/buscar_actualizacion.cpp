#include "update/buscar_actualizacion.h"

#include <thread>

#include "base/freed_memory.h"
#include "update/http_transport.h"
#include "update/install/bundle_installer.h"
#include "update/install/refused_version.h"
#include "update/install/update_install.h"
#include "update/update_checker.h"
#include "update/updater_settings.h"

namespace qos::update {
namespace {

// The steps up to the relaunch; any error is the end of the task.
Result<bool> check_and_install(const UpdateTaskApp& app) {
  QOS_TRY_ASSIGN(UpdaterSettings settings, UpdaterSettings::from_json(app.updater_settings));
  // However each transfer moves, the task's transfers end by its ceiling.
  TransferLimits limits = app.limits;
  limits.deadline = std::chrono::steady_clock::now() + limits.task_ceiling;
  QOS_TRY_ASSIGN(CheckEnvironment environment,
                 CheckEnvironment::of_running_build(app.extra_trusted_pem, limits));
  remove_stale_work_dirs(environment.bundle_path);
  QOS_TRY_ASSIGN(UpdateChecker checker, UpdateChecker::create(settings, app.version, CheckOptions{},
                                                              std::move(environment)));
  QOS_TRY_ASSIGN(std::optional<AvailableUpdate> update, checker.check());
  if (!update) return false;
  // A release that could not start here is not installed again; another
  // version ends the refusal.
  if (offer_is_refused(update->bundle_path, update->version)) return false;
  QOS_TRY(download_and_install(
      *update, [](size_t, std::optional<uint64_t>) {}, [] {}, app.run_privileged));
  return true;
}

}  // namespace

void buscar_actualizacion(const UpdateTaskApp& app) {
  // The user is never told: no message, no retry until the next start.
  Result<bool> installed = check_and_install(app);
  if (installed.ok() && *installed) {
    relaunch(app.relaunch);
  } else {
    // The only sign that the task ended without changing anything.
    report_install_step("unchanged");
  }
}

void start_buscar_actualizacion(UpdateTaskApp app) {
  // Here, on the main thread, before any update request.
  prepare_http_transport();
  std::thread([app = std::move(app)] {
    buscar_actualizacion(app);
    release_freed_memory();
  }).detach();
}

}  // namespace qos::update
