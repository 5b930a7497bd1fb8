#include "update/install/bundle_installer.h"

#include <cerrno>
#include <mutex>

#include "update/install/child_process.h"
#include "update/install/package_extractor.h"
#include "update/install/privileged_statement.h"
#include "update/install/relaunch.h"

namespace qos::update {
namespace {

namespace fs = std::filesystem;

// Two installations at once would both move the bundle around.
std::mutex& install_mutex() {
  static std::mutex mutex;
  return mutex;
}

bool is_permission_denied(std::error_code ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

Error os_error(std::error_code ec) { return make_error(ec.message()); }

}  // namespace

Result<WorkDir> InstallSystem::make_work_dir(std::string_view prefix) {
  return WorkDir::create(prefix);
}

Result<void> InstallSystem::extract(std::string_view package, const fs::path& into) {
  return extract_package(package, into);
}

std::error_code InstallSystem::rename(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

bool InstallSystem::exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::error_code InstallSystem::remove_all(const fs::path& path) { return remove_tree(path); }

void InstallSystem::touch(const fs::path& bundle) {
  (void)run_process({"touch", bundle.native()});
}

Result<void> install_package(std::string_view package, const fs::path& bundle,
                             const PrivilegedRunner& run_privileged) {
  InstallSystem system;
  return install_package(package, bundle, run_privileged, system);
}

Result<void> install_package(std::string_view package, const fs::path& bundle,
                             const PrivilegedRunner& run_privileged, InstallSystem& system) {
  std::lock_guard lock(install_mutex());
  // The relaunch starts the executable found at this path; read it while the
  // path still leads to the running bundle.
  (void)recorded_process_image();

  // Declared in this order, the working directories go when this returns.
  QOS_TRY_ASSIGN(WorkDir backup, system.make_work_dir(kBackupDirPrefix));
  QOS_TRY_ASSIGN(WorkDir extraction, system.make_work_dir(kExtractionDirPrefix));
  QOS_TRY(system.extract(package, extraction.path()));

  const fs::path saved = backup.path() / "current_app";
  std::error_code moved_aside = system.rename(bundle, saved);

  if (!moved_aside) {
    std::error_code placed;
    if (system.exists(bundle)) placed = system.remove_all(bundle);
    if (!placed) placed = system.rename(extraction.path(), bundle);
    if (placed) {
      // The running bundle must be back before the working directories go.
      if (system.exists(bundle)) (void)system.remove_all(bundle);
      if (system.rename(saved, bundle)) backup.keep();  // the only copy left: never delete it
      return os_error(placed);
    }
    extraction.keep();  // now the bundle itself
  } else if (is_permission_denied(moved_aside)) {
    bool replaced =
        run_privileged && run_privileged(replace_bundle_command(bundle, extraction.path()));
    if (!replaced) {
      // If the removal ran but the move did not, the new bundle is all there is.
      if (!system.exists(bundle)) extraction.keep();
      return make_error(std::string(kPlacementFailed));
    }
    extraction.keep();
  } else {
    return os_error(moved_aside);
  }

  system.touch(bundle);
  return success();
}

}  // namespace qos::update
