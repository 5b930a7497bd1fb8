/*
 * Creates and removes working directories that a lock on a marker file claims for their owner. A
 * new directory starts under a making-name, gets its locked marker and only then takes the
 * caller's prefix, so the final name never appears unlocked. Removal goes the other way: back to a
 * making-name, then the content, and the marker last. WorkDir holds the path and the lock
 * descriptor together and gives up both when it is destroyed.
 */
#include "update/install/work_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

namespace qos::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNameAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Bounds each retry loop over taken names; six characters out of 62 give about 56.8 billion
// suffixes.
constexpr int kNameAttempts = 100;

Error errno_error(int error) { return make_error(std::strerror(error)); }

// In a directory nobody else looks into yet (under the making-name), the
// marker is made and locked in place.
Result<int> place_locked_marker(const fs::path& dir) {
  const fs::path marker = dir / std::string(kWorkDirMarkerName);
  // The lock lives as long as this open file, so the caller must keep the returned descriptor.
  // O_CLOEXEC stops a program started meanwhile from inheriting it and holding the lock on.
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno_error(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close may overwrite errno.
    int error = errno;
    ::close(fd);
    return errno_error(error);
  }
  return fd;
}

// A fresh directory under the making-name in `parent`, mode 0700.
Result<fs::path> make_fresh_dir(const fs::path& parent) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    QOS_TRY_ASSIGN(std::string suffix, random_name_suffix());
    fs::path candidate = parent / (std::string(kMakingDirPrefix) + suffix);
    // mkdir refuses an existing name, a planted symbolic link included.
    if (::mkdir(candidate.c_str(), 0700) == 0) return candidate;
    // Only a taken name is worth another try; other errors would just repeat.
    if (errno != EEXIST) return errno_error(errno);
  }
  return errno_error(EEXIST);
}

}  // namespace

Result<std::string> random_name_suffix() {
  unsigned char bytes[6];
  size_t filled = 0;
  // getrandom may be interrupted or return fewer bytes than asked.
  while (filled < sizeof bytes) {
    ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    filled += static_cast<size_t>(got);
  }
  // A byte of 200, for example, gives index 200 % 62 = 14, the letter O.
  std::string suffix;
  // 62 letters: the small modulo bias does not matter for a unique name.
  for (unsigned char b : bytes) suffix += kNameAlphabet[b % kNameAlphabet.size()];
  return suffix;
}

std::error_code remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (!ec) return ec;
  // A directory without write permission keeps its entries; open them all up
  // (owner bits only) and try once more.
  std::error_code walk_ec;
  // The status is read without following links, so chmod never reaches a link's target.
  if (fs::is_directory(fs::symlink_status(path, walk_ec))) ::chmod(path.c_str(), 0700);
  for (fs::recursive_directory_iterator it(path, walk_ec), end; !walk_ec && it != end;
       it.increment(walk_ec)) {
    // The mode is opened before the next increment descends into the directory. Errors of this
    // walk are dropped, as the second removal decides the result.
    if (it->is_directory(walk_ec) && !it->is_symlink(walk_ec)) ::chmod(it->path().c_str(), 0700);
  }
  ec.clear();
  fs::remove_all(path, ec);
  return ec;
}

Result<WorkDir> WorkDir::create(std::string_view prefix) {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) return make_error(ec.message());
  return create_in(temp, prefix);
}

Result<WorkDir> WorkDir::create_in(const fs::path& parent, std::string_view prefix) {
  QOS_TRY_ASSIGN(fs::path making, make_fresh_dir(parent));
  Result<int> lock = place_locked_marker(making);
  if (!lock) {
    (void)remove_tree(making);
    return std::move(lock).error();
  }
  // Reported when every attempt meets a taken name.
  Error failure = errno_error(EEXIST);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    Result<std::string> suffix = random_name_suffix();
    if (!suffix) {
      failure = std::move(suffix).error();
      break;
    }
    fs::path named = parent / (std::string(prefix) + *suffix);
    // Never onto an existing name: a rename replaces an empty directory.
    if (::renameat2(AT_FDCWD, making.c_str(), AT_FDCWD, named.c_str(), RENAME_NOREPLACE) == 0)
      return WorkDir(std::move(named), *lock);
    if (errno != EEXIST) {
      failure = errno_error(errno);
      break;
    }
  }
  (void)remove_work_dir(making);
  ::close(*lock);
  return failure;
}

std::error_code remove_work_dir(const fs::path& dir) {
  fs::path doomed = dir;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    Result<std::string> suffix = random_name_suffix();
    if (!suffix) break;
    const fs::path making = dir.parent_path() / (std::string(kMakingDirPrefix) + *suffix);
    // If the rename fails for another reason, removal goes on under the old name.
    if (::renameat2(AT_FDCWD, dir.c_str(), AT_FDCWD, making.c_str(), RENAME_NOREPLACE) == 0) {
      doomed = making;
      break;
    }
    if (errno != EEXIST) break;
  }
  const fs::path marker = doomed / std::string(kWorkDirMarkerName);
  std::error_code ec;
  std::vector<fs::path> content;
  for (fs::directory_iterator it(doomed, ec), end; !ec && it != end; it.increment(ec)) {
    // The marker is held back so that a removal that fails midway leaves a directory that still
    // carries it.
    if (it->path() != marker) content.push_back(it->path());
  }
  for (const fs::path& entry : content) {
    if (std::error_code failed = remove_tree(entry)) return failed;
  }
  return remove_tree(doomed);
}

bool changed_within(const struct stat& st, std::chrono::seconds window) {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  // Either part may be negative: from 99.9 s to 100.2 s is 1 s minus 700 ms, so 300 ms.
  const auto age = std::chrono::seconds(now.tv_sec - st.st_ctim.tv_sec) +
                   std::chrono::nanoseconds(now.tv_nsec - st.st_ctim.tv_nsec);
  // A change time in the future, as after the clock was set back, does not count as recent, nor
  // does an age of exactly the window.
  return age >= std::chrono::nanoseconds(0) && age < window;
}

WorkDir::WorkDir(WorkDir&& other) noexcept
    : path_(std::move(other.path_)), lock_fd_(other.lock_fd_) {
  // The emptied source then has nothing to remove or close in its destructor.
  other.path_.clear();
  other.lock_fd_ = -1;
}

WorkDir& WorkDir::operator=(WorkDir&& other) noexcept {
  if (this != &other) {
    // The directory held so far is removed before the other one is taken over.
    release();
    path_ = std::move(other.path_);
    lock_fd_ = other.lock_fd_;
    other.path_.clear();
    other.lock_fd_ = -1;
  }
  return *this;
}

WorkDir::~WorkDir() { release(); }

// Leaves the directory on disk but gives up its lock; with the path cleared, a later release()
// does nothing.
void WorkDir::keep() {
  path_.clear();
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

void WorkDir::release() {
  // Removed while still locked, so no cleaner can take it half-removed.
  if (!path_.empty()) (void)remove_work_dir(path_);
  path_.clear();
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

}  // namespace qos::update
