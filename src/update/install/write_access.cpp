/*
 * Works out from ownership, mode bits and the mount whether a caller may change entries in a
 * directory, and whether administrator rights would help replace an application. The path form of
 * directory_standing reads the directory and passes its fields to the pure form, then corrects for
 * read-only mounts; the last two functions build on it.
 */
#include "update/install/write_access.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

namespace qos::update {

Caller Caller::current() {
  Caller caller{::geteuid(), ::getegid(), {}};
  int count = ::getgroups(0, nullptr);
  if (count > 0) {
    caller.groups.resize(static_cast<size_t>(count));
    count = ::getgroups(count, caller.groups.data());
    // The second call may fill fewer entries or fail with -1, so the list shrinks to what was
    // filled. A leftover zero would otherwise count as membership of group 0.
    caller.groups.resize(count > 0 ? static_cast<size_t>(count) : 0);
  }
  return caller;
}

DirectoryStanding directory_standing(const Caller& caller, mode_t mode, uid_t owner, gid_t group) {
  DirectoryStanding standing;
  standing.owned = caller.uid == owner;
  if (caller.uid == 0) {
    standing.writable = true;
    return standing;
  }
  // Writing entries needs search permission as well as write permission.
  mode_t needed = S_IWOTH | S_IXOTH;
  // Only the first matching class counts: with mode 0575 an owner gets 5 and cannot write,
  // although the group's 7 would allow it.
  if (standing.owned) {
    needed = S_IWUSR | S_IXUSR;
  } else if (caller.gid == group ||
             std::find(caller.groups.begin(), caller.groups.end(), group) != caller.groups.end()) {
    needed = S_IWGRP | S_IXGRP;
  }
  standing.writable = (mode & needed) == needed;
  return standing;
}

DirectoryStanding directory_standing(const Caller& caller, const std::filesystem::path& dir) {
  struct stat st {};
  // lstat reports a link as a link, so a link to a directory ends here, neither owned nor
  // writable.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  DirectoryStanding standing = directory_standing(caller, st.st_mode, st.st_uid, st.st_gid);
  struct statvfs vfs {};
  // Root passes every mode check, so this is what stops it on a read-only mount. If statvfs fails,
  // the answer from the mode bits stands.
  if (standing.writable && ::statvfs(dir.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0)
    standing.writable = false;
  return standing;
}

bool can_write_directory(const std::filesystem::path& dir) {
  return directory_standing(Caller::current(), dir).writable;
}

bool elevation_would_help(const Caller& caller, const std::filesystem::path& application) {
  const DirectoryStanding app = directory_standing(caller, application);
  const DirectoryStanding parent = directory_standing(caller, application.parent_path());
  if (app.owned || parent.owned) return false;
  return !(app.writable && parent.writable);
}

}  // namespace qos::update
