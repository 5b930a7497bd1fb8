#include "update/install/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace qos::update {
namespace {

constexpr mode_t kSharedLockMode = 0660;
constexpr mode_t kOwnLockMode = 0600;

std::timed_mutex& install_mutex() {
  static std::timed_mutex mutex;
  return mutex;
}

std::mutex& swap_mutex() {
  static std::mutex mutex;
  return mutex;
}

Error os_error(int code) { return make_error(std::strerror(code)); }

bool is_permission_denied(const Error& error) {
  for (int code : {EACCES, EPERM, EROFS}) {
    if (error.message == std::strerror(code)) return true;
  }
  return false;
}

}  // namespace

Result<int> open_install_lock_file(const std::filesystem::path& parent) {
  struct stat parent_st {};
  if (::stat(parent.c_str(), &parent_st) != 0) return os_error(errno);
  // The parent's group may hold installations back only where it may change
  // what the parent holds; a per-user installation's lock is its user's alone.
  const bool shared = (parent_st.st_mode & S_IWGRP) != 0;
  const mode_t mode = shared ? kSharedLockMode : kOwnLockMode;
  const std::filesystem::path path = parent / std::string(kInstallLockName);
  // Non-blocking, so that a FIFO planted under the name cannot hold the open.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return os_error(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return os_error(code);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return make_error("the install lock `" + path.native() + "` is not a regular file");
  }
  if (st.st_nlink != 1) {
    // A second name for a file of ours elsewhere: the mode and group set
    // below would land on it.
    ::close(fd);
    return make_error("the install lock `" + path.native() + "` has more than one link");
  }
  if (st.st_uid == ::geteuid()) {
    // Ours, possibly just made under a umask: the mode and group decide who
    // else can take it. Without membership of the parent's group it keeps
    // ours, which only narrows who can open it.
    if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) {
      const int code = errno;
      ::close(fd);
      return os_error(code);
    }
    if (shared && st.st_gid != parent_st.st_gid)
      (void)!::fchown(fd, static_cast<uid_t>(-1), parent_st.st_gid);
  } else if (st.st_mode & 0007) {
    // Someone else's lock that every user may open: anybody could hold
    // installations back with it.
    ::close(fd);
    return make_error("the install lock `" + path.native() + "` is open to every user");
  }
  return fd;
}

Result<InstallLock> InstallLock::acquire(const std::filesystem::path& parent,
                                         std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock in_process(install_mutex(), std::defer_lock);
  if (!in_process.try_lock_until(deadline)) return make_error(std::string(kPlacementFailed));

  Result<int> opened = open_install_lock_file(parent);
  if (!opened) {
    if (is_permission_denied(opened.error()) && ::access(parent.c_str(), W_OK) != 0)
      return InstallLock(std::move(in_process), -1);
    return std::move(opened).error();
  }
  const int fd = *opened;
  // Polled, so that the wait ends at its deadline whatever the holder does.
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstallLock(std::move(in_process), fd);
    const int code = errno;
    if (code != EWOULDBLOCK && code != EINTR) {
      ::close(fd);
      return os_error(code);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return make_error(std::string(kPlacementFailed));
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::nanoseconds>(pause, deadline - std::chrono::steady_clock::now()));
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

InstallLock::InstallLock(InstallLock&& other) noexcept
    : in_process_(std::move(other.in_process_)), fd_(other.fd_) {
  other.fd_ = -1;
}

InstallLock::~InstallLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_lock<std::mutex> begin_swap() { return std::unique_lock(swap_mutex()); }

void hold_swaps_for_exit() {
  // Never released: the process is about to end. Once, as several exit
  // paths may pass here.
  static std::once_flag once;
  std::call_once(once, [] { swap_mutex().lock(); });
}

}  // namespace qos::update
