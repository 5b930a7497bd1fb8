#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"
#include "update/install/install_lock.h"
#include "update/install/previous_app.h"
#include "update/install/privileged_runner.h"
#include "update/install/work_dir.h"

namespace qos::update {

inline constexpr std::string_view kExtractionDirPrefix = "quintara-update-";
inline constexpr std::string_view kBackupDirPrefix = "quintara-backup-";

// What is replaced, and what the replacement must be.
struct InstallTarget {
  std::filesystem::path bundle;      // the application directory
  std::filesystem::path executable;  // the running executable, relative to `bundle`
  std::string version;               // the version the update announced
  std::string signature = {};        // the package's signature, for the administrator's installer
  bool downgrade = false;            // the version is not newer than the running one
  // How long to wait for another installation of the same application.
  std::chrono::milliseconds lock_wait = kDefaultInstallLockWait;
  // Keep the replaced application beside the new one (a `PreviousApp` held
  // by this process) until the relaunch shows the new version starts.
  bool keep_previous = false;
};

// What an installation does to the system, one call per step, so that tests
// can make any step fail. The defaults do the real thing.
class InstallSystem {
 public:
  virtual ~InstallSystem() = default;
  virtual std::filesystem::path temp_directory();
  virtual Result<WorkDir> make_work_dir(const std::filesystem::path& parent,
                                        std::string_view prefix);
  virtual Result<void> extract(std::string_view package, const std::filesystem::path& into);
  // Whether this machine's loader resolves every library and symbol version
  // the new executable needs (check_libraries in library_check.h).
  virtual Result<void> check_libraries(const std::filesystem::path& executable,
                                       std::string_view program);
  // Flushes the filesystem that holds `path` to disk.
  virtual std::error_code flush(const std::filesystem::path& path);
  // Swaps two paths in one step (renameat2 with RENAME_EXCHANGE).
  virtual std::error_code exchange(const std::filesystem::path& a, const std::filesystem::path& b);
  virtual std::error_code rename(const std::filesystem::path& from,
                                 const std::filesystem::path& to);
  // Whether administrator rights could put a tree where this process was
  // refused (see elevation_would_help in write_access.h).
  virtual bool elevation_would_help(const std::filesystem::path& bundle);
  // Tells the system the bundle changed; the outcome does not matter.
  virtual void touch(const std::filesystem::path& bundle);
  // Called as the installation passes each named step.
  virtual void reached(std::string_view step);
  // Called once the installation holds the install lock of `bundle`'s parent,
  // before anything there is read or made.
  virtual void locked(const std::filesystem::path& bundle);
};

// Told the name of every step an installation passes ("locked", "extracted",
// "checked", "flushed", "exchanged", "moved-aside", "moved-in", "elevated",
// "kept", "touched"), on the installing thread, and of the relaunch that
// follows ("waiting", "started", "up", "recorded", "put-back", "restarted"), or
// "unchanged" when a start's update task ends without installing. Test
// builds pause or note there.
using InstallStepObserver = std::function<void(std::string_view step)>;
void set_install_step_observer(InstallStepObserver observer);
void report_install_step(std::string_view step);

// Replaces the application directory with the one in the verified package.
// Blocks; never call it on the main thread. One installation at a time per
// application parent directory, across processes. Only a directory that its
// manifest shows to be the application is replaced, only by a tree that
// passes check_new_application, and a complete application stands at
// `target.bundle` at every moment, whatever fails.
Result<void> install_package(std::string_view package, const InstallTarget& target,
                             const PrivilegedRunner& run_privileged);
Result<void> install_package(std::string_view package, const InstallTarget& target,
                             const PrivilegedRunner& run_privileged, InstallSystem& system);

// How old leftovers must be before a sweep takes them.
struct SweepAges {
  // A directory under the making-name.
  std::chrono::seconds making = kMakingLeftoverAge;
  // A kept previous tree that no process holds. Root's kept trees are held
  // by nobody while the user's shell watches the new start: root's sweeps
  // spare them for the restore window. A user's are held by that user's
  // shell for as long as it may put them back.
  std::chrono::seconds kept{0};
};

// Removes the working directories of installations that ended without
// cleaning up (a crash, a kill): those beside `bundle` and in the temporary
// directory that are this user's, carry our marker and that no running
// process holds, and those under the making-name older than `ages.making`
// that are empty or so marked. A kept previous tree younger than `ages.kept`
// is spared; a backup that may be the only copy of the application is put
// back instead, or left alone. Nothing else is touched.
void remove_stale_work_dirs(const std::filesystem::path& bundle);
void remove_stale_work_dirs(const std::filesystem::path& bundle, const std::filesystem::path& temp,
                            SweepAges ages = {});

}  // namespace qos::update
