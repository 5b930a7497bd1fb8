#pragma once

#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace qos::update {

// Who is asking: the effective user, its effective group and supplementary groups.
struct Caller {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  static Caller current();
};

// How a caller stands to one directory, by its mode bits and ownership (as
// the kernel applies them: the owner's bits to its owner, the group's to its
// members, the others' to everybody else; access control lists are not read).
struct DirectoryStanding {
  bool owned = false;     // the caller owns it
  bool writable = false;  // the caller may add, remove and rename entries in it
};

// The standing for a directory with `st_mode`, `st_uid` and `st_gid` as given.
// Root writes every directory. A directory on a read-only mount is given as
// not writable by the caller.
DirectoryStanding directory_standing(const Caller& caller, mode_t mode, uid_t owner, gid_t group);

// The same for a directory on disk (not through a final link); a path that
// is not a directory, or cannot be examined, is neither owned nor writable.
DirectoryStanding directory_standing(const Caller& caller, const std::filesystem::path& dir);

// Whether the caller may write `dir` (as above), as this process is now.
bool can_write_directory(const std::filesystem::path& dir);

// Whether putting a new tree at `application` takes administrator rights:
// the caller can write neither the application directory and its parent
// both, nor owns either of them. Asked only after the direct exchange failed
// for want of permission; a tree the caller owns is never handed to root.
bool elevation_would_help(const Caller& caller, const std::filesystem::path& application);

}  // namespace qos::update
