/*
 * Undoes an installation by swapping the kept application tree back into place, and holds the
 * process's candidate for that in a mutex-guarded slot. PreviousApp passes restoring and
 * discarding on to the functions it was built with; the direct versions here work with this
 * process's own rights. hold_previous_app() fills the slot, and take_previous_app() empties it and
 * gives the caller ownership.
 */
#include "update/install/previous_app.h"

#include <mutex>

#include "update/install/bundle_installer.h"
#include "update/install/install_lock.h"
#include "update/install/refused_version.h"

namespace qos::update {
namespace {

namespace fs = std::filesystem;

// Errors that mean the exchange is not available here. After another error the restore gives up
// without trying the two renames.
bool exchange_unsupported(std::error_code ec) {
  return ec == std::errc::invalid_argument || ec == std::errc::function_not_supported ||
         ec == std::errc::operation_not_supported;
}

std::mutex& slot_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<PreviousApp>& slot() {
  static std::optional<PreviousApp> held;
  return held;
}

}  // namespace

PreviousApp::PreviousApp(fs::path bundle, fs::path dir, std::string installed_version,
                         std::optional<WorkDir> held, RestorePrevious restore,
                         DiscardPrevious discard)
    : bundle_(std::move(bundle)),
      dir_(std::move(dir)),
      installed_version_(std::move(installed_version)),
      held_(std::move(held)),
      restore_(std::move(restore)),
      discard_(std::move(discard)) {}

Result<void> PreviousApp::restore() const {
  if (!restore_) return make_error(std::string(kPlacementFailed));
  return restore_(*this);
}

void PreviousApp::discard() const {
  if (discard_) discard_(*this);
}

// held_ must be told to keep the directory before it is destroyed. A second call does nothing.
void PreviousApp::keep() {
  if (held_) held_->keep();
  held_.reset();
}

Result<void> restore_previous_directly(const PreviousApp& previous) {
  InstallSystem system;
  return restore_previous_directly(previous, system);
}

Result<void> restore_previous_directly(const PreviousApp& previous, InstallSystem& system) {
  const fs::path& bundle = previous.bundle();
  QOS_TRY_ASSIGN(InstallLock lock, InstallLock::acquire(bundle.parent_path(), previous.lock_wait));
  // First, so that no moment leaves the refused version in place unrecorded;
  // a record without the restore only holds back a version that runs.
  (void)record_refused_version(bundle, previous.installed_version());
  system.reached("recorded");
  const fs::path tree = previous.tree();
  // After the exchange the refused tree stands at `app` in the kept directory, so discarding that
  // directory removes it too.
  std::error_code ec = system.exchange(tree, bundle);
  if (ec && exchange_unsupported(ec)) {
    // Also inside the kept directory, so it goes with it. Between the two renames nothing stands
    // at the bundle path; if the second fails, the refused version is moved back.
    const fs::path refused = previous.dir() / "refused";
    ec = system.rename(bundle, refused);
    if (!ec) {
      ec = system.rename(tree, bundle);
      if (ec) (void)system.rename(refused, bundle);
    }
  }
  if (ec) return make_error(ec.message());
  system.reached("put-back");
  discard_previous_directly(previous);
  return success();
}

void discard_previous_directly(const PreviousApp& previous) {
  (void)remove_work_dir(previous.dir());
}

bool hold_previous_app(PreviousApp previous) {
  std::lock_guard lock(slot_mutex());
  if (slot()) return false;
  slot().emplace(std::move(previous));
  return true;
}

std::optional<PreviousApp> take_previous_app() {
  std::lock_guard lock(slot_mutex());
  // A moved-from optional still holds a value, so without the reset holds_previous_app() would go
  // on answering true and a later hold would be turned down.
  std::optional<PreviousApp> taken = std::move(slot());
  slot().reset();
  return taken;
}

bool holds_previous_app() {
  std::lock_guard lock(slot_mutex());
  return slot().has_value();
}

}  // namespace qos::update
