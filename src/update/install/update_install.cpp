/*
 * Installs an update over the bundle that holds the running program, downloading the package first
 * if asked.
 */
#include "update/install/update_install.h"

#include "base/semver.h"
#include "update/available_update.h"
#include "update/bundle_path.h"
#include "update/install/bundle_installer.h"

namespace qos::update {

Result<void> install_update(const AvailableUpdate& update, std::string_view package,
                            const PrivilegedRunner& run_privileged) {
  QOS_TRY_ASSIGN(const std::filesystem::path executable, current_executable_path());
  const std::filesystem::path relative = executable.lexically_relative(update.bundle_path);
  // The comparison is textual. With the bundle at /opt/app, /opt/app/bin/x gives bin/x, while
  // /usr/bin/x gives ../../usr/bin/x and is refused.
  if (relative.empty() || *relative.begin() == "..")
    return make_error("Failed to determine updater package extract path.");
  InstallTarget target{update.bundle_path, relative, update.version,
                       update.signature,   false,    update.transfer.limits.install_lock_wait};
  auto announced = SemVer::parse(update.version);
  auto running = SemVer::parse(update.current_version);
  // Anything not provably newer counts as a downgrade: an equal version, an older one, or a
  // version on either side that does not parse.
  target.downgrade = !announced || !running || compare_versions(*announced, *running) <= 0;
  // Until the relaunch has shown the new version starts.
  target.keep_previous = true;
  return install_package(package, target, run_privileged);
}

Result<void> download_and_install(const AvailableUpdate& update, const ChunkCallback& on_chunk,
                                  const FinishedCallback& on_finished,
                                  const PrivilegedRunner& run_privileged) {
  // The package bytes stay owned here while install_update works on a view of them.
  QOS_TRY_ASSIGN(PackageBytes package, download_update(update, on_chunk, on_finished));
  return install_update(update, package, run_privileged);
}

}  // namespace qos::update
