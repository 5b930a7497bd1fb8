#pragma once

#include <filesystem>
#include <mutex>

#include "base/result.h"

namespace qos::update {

// Held while one installation runs, across threads and processes: a lock on
// the directory that holds the application, taken through a read-only
// descriptor, so it needs no write access there.
class InstallLock {
 public:
  // Blocks until no other installation of an application in `parent` runs.
  static Result<InstallLock> acquire(const std::filesystem::path& parent);

  InstallLock(InstallLock&& other) noexcept;
  InstallLock& operator=(InstallLock&&) = delete;
  InstallLock(const InstallLock&) = delete;
  ~InstallLock();

 private:
  InstallLock(std::unique_lock<std::mutex> in_process, int fd) : in_process_(std::move(in_process)), fd_(fd) {}
  std::unique_lock<std::mutex> in_process_;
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
