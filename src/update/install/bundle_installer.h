#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"
#include "update/install/privileged_runner.h"
#include "update/install/work_dir.h"

namespace qos::update {

inline constexpr std::string_view kExtractionDirPrefix = "quintara-update-";
inline constexpr std::string_view kBackupDirPrefix = "quintara-backup-";
inline constexpr std::string_view kPlacementFailed = "Failed to move the new app into place";

// What an installation does to the system, one call per step, so that tests
// can make any step fail. The defaults do the real thing.
class InstallSystem {
 public:
  virtual ~InstallSystem() = default;
  virtual Result<WorkDir> make_work_dir(std::string_view prefix);
  virtual Result<void> extract(std::string_view package, const std::filesystem::path& into);
  virtual std::error_code rename(const std::filesystem::path& from,
                                 const std::filesystem::path& to);
  virtual bool exists(const std::filesystem::path& path);
  virtual std::error_code remove_all(const std::filesystem::path& path);
  // Tells the system the bundle changed; the outcome does not matter.
  virtual void touch(const std::filesystem::path& bundle);
};

// Replaces the bundle directory with the one in the verified package. Blocks;
// never call it on the main thread (the privileged step may wait for it: the
// caller passes a runner that hands the command over, see on_main_thread).
// Installations run one at a time in the process. Whatever fails, a complete
// bundle stays at `bundle`.
Result<void> install_package(std::string_view package, const std::filesystem::path& bundle,
                             const PrivilegedRunner& run_privileged);
Result<void> install_package(std::string_view package, const std::filesystem::path& bundle,
                             const PrivilegedRunner& run_privileged, InstallSystem& system);

}  // namespace qos::update
