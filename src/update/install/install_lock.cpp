#include "update/install/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qos::update {
namespace {

std::mutex& install_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::mutex& swap_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

Result<InstallLock> InstallLock::acquire(const std::filesystem::path& parent) {
  std::unique_lock in_process(install_mutex());
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return make_error(std::strerror(errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int error = errno;
    ::close(fd);
    return make_error(std::strerror(error));
  }
  return InstallLock(std::move(in_process), fd);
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
