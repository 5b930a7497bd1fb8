#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "base/result.h"

namespace qos::update {

// The failure of an installation that could not put the new application in
// place, or could not start for another installation that kept running.
inline constexpr std::string_view kPlacementFailed = "Failed to move the new app into place";

// The file beside the application that every installation of it locks, ours
// and the administrator's alike.
inline constexpr std::string_view kInstallLockName = ".quintara-install.lock";

// How long an installation waits for another one by default (deployments
// set their own).
inline constexpr std::chrono::seconds kDefaultInstallLockWait{300};

// Opens (creating it if need be) the install lock of the application
// directories in `parent`: a regular file with one link, never through a
// link, read-write, mode 0660 with the parent's group where that group may
// write the parent, 0600 otherwise. So only users who may change what the
// parent holds can open it, and only they can hold an installation back. The
// descriptor is the caller's to close.
Result<int> open_install_lock_file(const std::filesystem::path& parent);

// Held while one installation runs, across threads and processes.
class InstallLock {
 public:
  // Waits at most `wait` until no other installation of an application in
  // `parent` runs, in this process or another; past it, fails with
  // kPlacementFailed. Where this user may neither open the lock file nor
  // write in `parent`, only the administrator can put the application in
  // place, so only the installations of this process are waited for.
  static Result<InstallLock> acquire(const std::filesystem::path& parent,
                                     std::chrono::milliseconds wait);

  InstallLock(InstallLock&& other) noexcept;
  InstallLock& operator=(InstallLock&&) = delete;
  InstallLock(const InstallLock&) = delete;
  ~InstallLock();

 private:
  InstallLock(std::unique_lock<std::timed_mutex> in_process, int fd)
      : in_process_(std::move(in_process)), fd_(fd) {}
  std::unique_lock<std::timed_mutex> in_process_;
  int fd_ = -1;
};

// The swap itself, from the first change at the application's path until a
// complete application stands there again, runs under this guard; the exit
// path takes it so that the process never ends in the middle.
std::unique_lock<std::mutex> begin_swap();

// Waits for a running swap and keeps any later one from starting; called
// just before the process ends.
void hold_swaps_for_exit();

}  // namespace qos::update
