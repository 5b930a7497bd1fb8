#include "update/install/bundle_installer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

#include "update/install/app_manifest.h"
#include "update/install/install_lock.h"
#include "update/install/library_check.h"
#include "update/install/new_app_check.h"
#include "update/install/package_extractor.h"
#include "update/install/previous_app.h"
#include "update/install/relaunch.h"
#include "update/install/root_install.h"
#include "update/install/root_installer_protocol.h"
#include "update/install/tree_group.h"
#include "update/install/write_access.h"
#include "update/regular_file.h"

namespace qos::update {
namespace {

namespace fs = std::filesystem;

bool is_permission_denied(std::error_code ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
         ec == std::errc::read_only_file_system;
}

bool is_permission_denied(const Error& error) {
  for (int code : {EACCES, EPERM, EROFS}) {
    if (error.message == std::strerror(code)) return true;
  }
  return false;
}

// Filesystems or kernels without the exchange answer so; the two renames
// then do the job.
bool exchange_unsupported(std::error_code ec) {
  return ec == std::errc::invalid_argument || ec == std::errc::function_not_supported ||
         ec == std::errc::operation_not_supported;
}

Error os_error(std::error_code ec) { return make_error(ec.message()); }
Error os_error(int error) { return make_error(std::strerror(error)); }

std::mutex& observer_mutex() {
  static std::mutex mutex;
  return mutex;
}

InstallStepObserver& step_observer() {
  static InstallStepObserver observer;
  return observer;
}

enum class Placement { kDone, kNeedsAdministrator };

// Told where the replaced application lies once the new one is in place.
using KeepOld = std::function<void(const fs::path& old_tree)>;

// Puts `tree` at `bundle` without administrator rights. The exchange swaps
// both in one step; where it is unsupported, two renames with the old
// application put back on failure.
Result<Placement> place_directly(InstallSystem& system, const fs::path& bundle,
                                 const fs::path& tree, const KeepOld& keep_old) {
  std::error_code ec;
  {
    std::unique_lock swapping = begin_swap();
    ec = system.exchange(tree, bundle);
    if (!ec) {
      system.reached("exchanged");
      keep_old(tree);
      return Placement::kDone;
    }
  }
  if (is_permission_denied(ec) && system.elevation_would_help(bundle))
    return Placement::kNeedsAdministrator;
  if (!exchange_unsupported(ec)) return os_error(ec);

  // Declared before the guard, so the old application goes after the swap.
  QOS_TRY_ASSIGN(WorkDir backup, system.make_work_dir(bundle.parent_path(), kBackupDirPrefix));
  const fs::path saved = backup.path() / "current_app";
  std::unique_lock swapping = begin_swap();
  ec = system.rename(bundle, saved);
  if (is_permission_denied(ec) && system.elevation_would_help(bundle))
    return Placement::kNeedsAdministrator;
  if (ec) return os_error(ec);
  system.reached("moved-aside");
  ec = system.rename(tree, bundle);
  if (ec) {
    if (system.rename(saved, bundle)) backup.keep();  // the only copy left: never delete it
    return os_error(ec);
  }
  system.reached("moved-in");
  keep_old(saved);
  return Placement::kDone;
}

// Moves the replaced application into a locked working directory of its own
// and has the process hold it. Where that cannot be done the installation
// still stands; only the way back is lost.
void keep_old_directly(InstallSystem& system, const InstallTarget& target,
                       const fs::path& old_tree) {
  Result<WorkDir> made = system.make_work_dir(target.bundle.parent_path(), kPreviousDirPrefix);
  if (!made) return;
  WorkDir kept = std::move(made).value();
  const fs::path dir = kept.path();
  if (system.rename(old_tree, dir / std::string(kPreviousTreeName))) return;
  system.reached("kept");
  PreviousApp previous(
      target.bundle, dir, target.version, std::move(kept),
      [](const PreviousApp& p) { return restore_previous_directly(p); }, discard_previous_directly);
  previous.lock_wait = std::min(target.lock_wait, previous.lock_wait);
  (void)hold_previous_app(std::move(previous));
}

// The administrator's installer kept the replaced tree, root-owned, beside
// the application; only it can put that tree back. Removing it is left to
// its next run, so that no second password is asked once the new version is up.
PreviousApp previous_as_administrator(const InstallTarget& target,
                                      const PrivilegedRunner& run_privileged) {
  namespace proto = root_installer;
  RestorePrevious restore = [run_privileged](const PreviousApp& p) -> Result<void> {
    ElevatedCall call{
        p.bundle() / std::string(proto::kProgramName), std::string(proto::kRestore), {}};
    if (!run_privileged || !run_privileged(call)) return make_error(std::string(kPlacementFailed));
    return success();
  };
  DiscardPrevious discard = [](const PreviousApp&) {};
  return PreviousApp(target.bundle, {}, target.version, std::nullopt, std::move(restore),
                     std::move(discard));
}

// The administrator's installer beside the application does the whole
// installation again as root from the package alone: nothing this process
// checked or extracted is trusted there.
Result<void> place_as_administrator(InstallSystem& system, std::string_view package,
                                    const InstallTarget& target,
                                    const PrivilegedRunner& run_privileged) {
  namespace proto = root_installer;
  const bool keep = target.keep_previous && !holds_previous_app();
  ElevatedCall call{
      target.bundle / std::string(proto::kProgramName),
      std::string(target.downgrade ? proto::kDowngrade : proto::kInstall),
      encode_root_install_request({target.version, target.signature, std::string(package)})};
  if (!run_privileged || !run_privileged(call)) return make_error(std::string(kPlacementFailed));
  system.reached("elevated");
  if (keep) (void)hold_previous_app(previous_as_administrator(target, run_privileged));
  return success();
}

// The tree a working directory may hold that was, or is, the application:
// put back when the application's path is empty.
std::optional<std::string> saved_tree_name(const std::string& name) {
  if (name.starts_with(kBackupDirPrefix)) return "current_app";
  if (name.starts_with(kPreviousDirPrefix)) return std::string(kPreviousTreeName);
  return std::nullopt;
}

bool has_prefix_and_suffix(const std::string& name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

bool is_work_dir_name(const std::string& name) {
  for (std::string_view prefix :
       {kExtractionDirPrefix, kBackupDirPrefix, kPreviousDirPrefix, kMakingDirPrefix}) {
    if (has_prefix_and_suffix(name, prefix)) return true;
  }
  return false;
}

// The marker of `dir`, locked by this process: nobody else holds it. -1 when
// there is none, it is no regular file or another process holds it.
int take_marker(const fs::path& dir) {
  Result<int> fd = open_regular_file(dir / std::string(kWorkDirMarkerName));
  if (!fd) return -1;
  if (::flock(*fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(*fd);
    return -1;
  }
  return *fd;
}

// A marked working directory of ours that no process holds: removed, after
// putting back a backup that may be the only copy of the application. One
// under the making-name goes only once its maker must be gone.
void remove_if_stale(const fs::path& dir, const fs::path& bundle, const SweepAges& ages) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  const std::string name = dir.filename().native();
  const bool making = name.starts_with(kMakingDirPrefix);
  if (making && changed_within(st, ages.making)) return;
  // A kept previous application may still be put back within the window.
  if (name.starts_with(kPreviousDirPrefix) && changed_within(st, ages.kept)) return;
  if (making && ::rmdir(dir.c_str()) == 0) return;  // killed before its marker
  const int fd = take_marker(dir);
  if (fd < 0) return;
  // A kept previous application left by a kill goes once the application's
  // path holds a complete one: the one that runs this sweep.
  const std::optional<std::string> saved_name = saved_tree_name(name);
  const fs::path saved = saved_name ? dir / *saved_name : fs::path();
  std::error_code ec;
  bool removable = true;
  if (saved_name && fs::exists(fs::symlink_status(saved, ec))) {
    if (!fs::exists(fs::symlink_status(bundle, ec)))
      removable = ::rename(saved.c_str(), bundle.c_str()) == 0;
    else removable = check_application_dir(bundle).ok();
  }
  if (removable) (void)remove_work_dir(dir);
  ::close(fd);
}

}  // namespace

fs::path InstallSystem::temp_directory() {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : temp;
}

Result<WorkDir> InstallSystem::make_work_dir(const fs::path& parent, std::string_view prefix) {
  return WorkDir::create_in(parent, prefix);
}

Result<void> InstallSystem::extract(std::string_view package, const fs::path& into) {
  return extract_package(package, into);
}

Result<void> InstallSystem::check_libraries(const fs::path& executable, std::string_view program) {
  return update::check_libraries(executable, program);
}

std::error_code InstallSystem::flush(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  int status = ::syncfs(fd);
  int error = errno;
  ::close(fd);
  return status == 0 ? std::error_code() : std::error_code(error, std::generic_category());
}

std::error_code InstallSystem::exchange(const fs::path& a, const fs::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
    return {errno, std::generic_category()};
  return {};
}

std::error_code InstallSystem::rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

bool InstallSystem::elevation_would_help(const fs::path& bundle) {
  return update::elevation_would_help(Caller::current(), bundle);
}

// What `touch` does to an existing path, without starting a process for it.
void InstallSystem::touch(const fs::path& bundle) {
  (void)::utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);
}

void InstallSystem::reached(std::string_view step) { report_install_step(step); }

void InstallSystem::locked(const fs::path&) {}

void report_install_step(std::string_view step) {
  InstallStepObserver observer;
  {
    std::lock_guard lock(observer_mutex());
    observer = step_observer();
  }
  if (observer) observer(step);
}

void set_install_step_observer(InstallStepObserver observer) {
  std::lock_guard lock(observer_mutex());
  step_observer() = std::move(observer);
}

Result<void> install_package(std::string_view package, const InstallTarget& target,
                             const PrivilegedRunner& run_privileged) {
  InstallSystem system;
  return install_package(package, target, run_privileged, system);
}

Result<void> install_package(std::string_view package, const InstallTarget& target,
                             const PrivilegedRunner& run_privileged, InstallSystem& system) {
  const fs::path& bundle = target.bundle;
  const fs::path parent = bundle.parent_path();
  // The relaunch starts the executable found at this path; read it while the
  // path still leads to the running application.
  (void)recorded_process_image();
  QOS_TRY_ASSIGN(InstallLock lock, InstallLock::acquire(parent, target.lock_wait));
  system.locked(bundle);
  system.reached("locked");
  QOS_TRY(check_application_dir(bundle));

  // Beside the application every rename stays on one filesystem; where that
  // is not allowed, the administrator's command moves the tree over.
  bool as_administrator = false;
  Result<WorkDir> made = system.make_work_dir(parent, kExtractionDirPrefix);
  if (!made && is_permission_denied(made.error()) && system.elevation_would_help(bundle)) {
    as_administrator = true;
    made = system.make_work_dir(system.temp_directory(), kExtractionDirPrefix);
  }
  if (!made) return std::move(made).error();
  WorkDir work = std::move(made).value();
  const fs::path tree = work.path() / "app";
  if (::mkdir(tree.c_str(), 0700) != 0) return os_error(errno);
  QOS_TRY(system.extract(package, tree));
  system.reached("extracted");
  QOS_TRY(check_new_application(tree, target.executable, target.version));
  // A tree in the temporary directory is checked again beside the
  // application by the administrator's installer, whose filesystem the new
  // version runs from (the temporary one may forbid running programs).
  if (!as_administrator) {
    QOS_TRY(system.check_libraries(relaunch_executable(tree / target.executable),
                                   target.executable.generic_string()));
  }
  system.reached("checked");
  // Whoever updates a shared installation, the next member of its group
  // must be able to update it too.
  if (!as_administrator) QOS_TRY(adopt_group_of(bundle, tree));
  if (std::error_code ec = system.flush(tree)) return os_error(ec);
  system.reached("flushed");

  if (!as_administrator) {
    KeepOld keep_old = [&](const fs::path& old_tree) {
      if (target.keep_previous && !holds_previous_app())
        keep_old_directly(system, target, old_tree);
    };
    QOS_TRY_ASSIGN(Placement placement, place_directly(system, bundle, tree, keep_old));
    as_administrator = placement == Placement::kNeedsAdministrator;
  }
  if (as_administrator) QOS_TRY(place_as_administrator(system, package, target, run_privileged));

  system.touch(bundle);
  system.reached("touched");
  return success();
}

void remove_stale_work_dirs(const fs::path& bundle) {
  InstallSystem system;
  remove_stale_work_dirs(bundle, system.temp_directory());
}

void remove_stale_work_dirs(const fs::path& bundle, const fs::path& temp, SweepAges ages) {
  std::set<fs::path> places{bundle.parent_path(), temp};
  for (const fs::path& place : places) {
    std::error_code ec;
    std::vector<fs::path> candidates;
    for (fs::directory_iterator it(place, ec), end; !ec && it != end; it.increment(ec)) {
      if (is_work_dir_name(it->path().filename().native())) candidates.push_back(it->path());
    }
    for (const fs::path& dir : candidates) remove_if_stale(dir, bundle, ages);
  }
}

}  // namespace qos::update
