#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "update/install/work_dir.h"

namespace qos::update {

// The working directory beside the application that keeps the application an
// installation replaced, under `app`, until the new version is up.
inline constexpr std::string_view kPreviousDirPrefix = "quintara-previous-";
inline constexpr std::string_view kPreviousTreeName = "app";
// How long after an installation its replaced tree may still be put back
// (the start watch's 20 s and some): counted by the kept directory's status
// change, which no user can set. Later, the tree is only swept.
inline constexpr std::chrono::seconds kRestoreWindow{60};

class PreviousApp;
class InstallSystem;

// Puts the kept application back at its place, records the refused version
// beside it and removes the kept directory with the refused tree. The one
// step that needs rights over the trees: done directly where this user made
// them, by the administrator's restore otherwise.
using RestorePrevious = std::function<Result<void>(const PreviousApp& previous)>;
// Removes the kept directory once the new version is up.
using DiscardPrevious = std::function<void(const PreviousApp& previous)>;

// The application an installation replaced, kept in `dir` / "app" beside
// `bundle`. While this object lives in the process that made the directory,
// the directory stays locked, so no start-up sweep takes it.
class PreviousApp {
 public:
  PreviousApp(std::filesystem::path bundle, std::filesystem::path dir,
              std::string installed_version, std::optional<WorkDir> held, RestorePrevious restore,
              DiscardPrevious discard);
  PreviousApp(PreviousApp&&) noexcept = default;
  PreviousApp& operator=(PreviousApp&&) noexcept = default;

  const std::filesystem::path& bundle() const { return bundle_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path tree() const { return dir_ / std::string(kPreviousTreeName); }
  // The version the installation put in place: the one refused if it fails.
  const std::string& installed_version() const { return installed_version_; }
  // How long a restore waits for another installation's lock.
  std::chrono::milliseconds lock_wait{std::chrono::seconds(20)};

  Result<void> restore() const;
  void discard() const;
  // Leaves the directory on disk and unlocked, for another process to
  // restore or discard (the administrator's installer hands it over so).
  void keep();

 private:
  std::filesystem::path bundle_;
  std::filesystem::path dir_;
  std::string installed_version_;
  std::optional<WorkDir> held_;
  RestorePrevious restore_;
  DiscardPrevious discard_;
};

// The direct restore, where this user may rename in the application's
// parent: under the install lock, records the refused version, exchanges the
// kept tree with the one at the application's path (two renames where the
// exchange is unsupported), then removes the kept directory. A complete
// application stands at the path at every moment the exchange allows.
Result<void> restore_previous_directly(const PreviousApp& previous);
Result<void> restore_previous_directly(const PreviousApp& previous, InstallSystem& system);
void discard_previous_directly(const PreviousApp& previous);

// The process keeps at most one previous application: the one this process
// runs. A later installation in the same process leaves it as it is.
// Answers false when one is held already (the caller then discards its own).
bool hold_previous_app(PreviousApp previous);
std::optional<PreviousApp> take_previous_app();
bool holds_previous_app();

}  // namespace qos::update
