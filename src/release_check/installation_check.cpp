/*
 * Reports, read-only, what an update would meet at an installed application directory, and
 * predicts the error it would end with. Three checks run in turn on the same directory, for
 * contents, ownership and lock; each appends its sentences to a shared list of lines and returns a
 * refusal only when failure is certain. The latter two judge access for a given desk user, either
 * the one running the process or a named account with its groups looked up. The final step merges
 * the three answers into one refusal.
 */
#include "release_check/installation_check.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "update/install/app_manifest.h"
#include "update/install/install_lock.h"
#include "update/install/refused_version.h"
#include "update/install/root_installer_protocol.h"

namespace qos::release_check {
namespace {

namespace fs = std::filesystem;

// Enough to see what is wrong; the rest is counted.
constexpr size_t kNamesShown = 5;

std::string quoted(const fs::path& path) {
  std::string text(1, '`');
  text += path.native();
  text += '`';
  return text;
}

// Falls back to the bare number, such as `1001`, when the account has no entry, the lookup fails
// or the entry does not fit the buffer. The name lies in the local buffer, so it is copied out by
// the return.
std::string user_name(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
  return std::to_string(uid);
}

// The buffer is larger than the one for users because a group entry carries its whole member list.
std::string group_name(gid_t gid) {
  struct group entry {};
  struct group* found = nullptr;
  char buffer[16384];
  if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->gr_name;
  return std::to_string(gid);
}

// The mask drops the file type and keeps setuid, setgid and sticky beside the nine permission
// bits: a directory with st_mode 042775 shows as `2775`. Four octal digits and the terminator fit
// the array.
std::string owner_and_mode(const struct stat& st) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return user_name(st.st_uid) + ":" + group_name(st.st_gid) + " " + mode;
}

std::string name_list(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size() && i < kNamesShown; ++i) {
    if (i) text += ", ";
    text += "`" + names[i] + "`";
  }
  // With seven names, five are spelled out and this adds " and 2 more".
  if (names.size() > kNamesShown)
    text += " and " + std::to_string(names.size() - kNamesShown) + " more";
  return text;
}

// The primary group is compared on its own, so the answer does not depend on the supplementary
// list repeating it.
bool in_group(const update::Caller& caller, gid_t group) {
  if (caller.gid == group) return true;
  for (gid_t g : caller.groups) {
    if (g == group) return true;
  }
  return false;
}

// The manifest and foreign-files lines; the refusal is the installer's own.
std::optional<std::string> check_contents(const fs::path& app, std::vector<std::string>& lines) {
  // This check alone decides the refusal; the comparison with the manifest further down only
  // supplies names and counts for the lines.
  Result<void> whole = update::check_application_dir(app);
  std::optional<std::string> refusal;
  if (!whole) refusal = whole.error().message;
  Result<update::ManifestDifferences> differences = update::compare_with_manifest(app);
  if (!differences) {
    lines.push_back("manifest: " + *refusal);
    lines.push_back("foreign files: not known without the application manifest");
    return refusal;
  }
  std::string manifest = "manifest: " + std::string(update::kAppManifestName) + " lists " +
                         std::to_string(differences->listed) + " entries";
  if (!differences->missing.empty()) {
    manifest += "; missing from the directory: " + name_list(differences->missing) +
                " (the application is damaged; an update replaces it whole)";
  }
  lines.push_back(std::move(manifest));
  if (differences->unlisted.empty()) {
    lines.push_back("foreign files: none");
  } else {
    lines.push_back("foreign files: " + name_list(differences->unlisted) +
                    " (an update refuses to replace the directory while they are in it)");
  }
  return refusal;
}

std::optional<std::string> check_ownership(const fs::path& app, const DeskUser& user,
                                           std::vector<std::string>& lines) {
  const fs::path parent = app.parent_path();
  struct stat app_st {};
  struct stat parent_st {};
  // lstat examines a symbolic link itself, not what it points to. When either directory cannot be
  // examined, nothing about elevation is certain, so no refusal is returned.
  if (::lstat(app.c_str(), &app_st) != 0 || ::lstat(parent.c_str(), &parent_st) != 0) {
    lines.push_back("ownership: cannot examine " + quoted(app) +
                    " or its parent: " + std::strerror(errno));
    lines.push_back("elevation: not known");
    return std::nullopt;
  }
  lines.push_back("ownership: " + quoted(app) + " " + owner_and_mode(app_st) + ", its parent " +
                  quoted(parent) + " " + owner_and_mode(parent_st));

  const update::DirectoryStanding app_standing = update::directory_standing(user.caller, app);
  const update::DirectoryStanding parent_standing = update::directory_standing(user.caller, parent);
  const std::string who = user.caller.uid == 0 ? user.name + " (the administrator)" : user.name;
  // Both directories must be writable for a direct replacement; write access to the application
  // alone is not enough.
  if (app_standing.writable && parent_standing.writable) {
    std::string line =
        "elevation: not needed: " + who + " may replace " + quoted(app) + " directly";
    // Tells the reader why a user who does not own the directory may still replace it, for example
    // through group write permission on a root-owned tree.
    if (user.caller.uid != 0 && !app_standing.owned && in_group(user.caller, app_st.st_gid))
      line += " as a member of the group " + group_name(app_st.st_gid);
    lines.push_back(std::move(line));
    return std::nullopt;
  }
  // At least one of the two is unwritable here. If both are, the application directory is the one
  // named.
  const fs::path& unwritable = app_standing.writable ? parent : app;
  // Owning either one rules elevation out. A user who owns the application but not its root-owned
  // parent with mode 0755 cannot write the parent, and ends here with EACCES.
  if (app_standing.owned || parent_standing.owned) {
    // The desk never hands a tree its user owns to the administrator.
    lines.push_back("elevation: never asked for a tree " + who + " owns, and " + who +
                    " may not write " + quoted(unwritable) +
                    ": the update fails (give its owner write permission)");
    return std::string(std::strerror(EACCES));
  }
  // From here on the user owns neither directory, so only the administrator's installer could do
  // the work, and it wants root as owner of both. If neither is root's, the application directory
  // is named.
  if (app_st.st_uid != 0 || parent_st.st_uid != 0) {
    const fs::path& foreign = app_st.st_uid != 0 ? app : parent;
    lines.push_back("elevation: needed, as " + who + " may not write " + quoted(unwritable) +
                    ", but the administrator's installer refuses: " + quoted(foreign) +
                    " is not owned by root");
    return std::string(update::kPlacementFailed);
  }
  const fs::path program = app / std::string(update::root_installer::kProgramName);
  struct stat program_st {};
  // The program is looked up inside the application directory itself. lstat makes a symbolic link
  // fail the regular-file test even when its target would pass.
  if (::lstat(program.c_str(), &program_st) != 0 || !S_ISREG(program_st.st_mode) ||
      program_st.st_uid != 0) {
    lines.push_back("elevation: needed, as " + who + " may not write " + quoted(unwritable) +
                    ", but " + quoted(program) + " is missing or not root's: the update fails");
    return std::string(update::kPlacementFailed);
  }
  lines.push_back("elevation: needed, as " + who + " may not write " + quoted(unwritable) +
                  ": the desk asks for an administrator (action " +
                  std::string(update::root_installer::kUpdateAction) +
                  ") unless a rule allows it for " + user.name);
  // No refusal, since the outcome now hangs on whether the administrator agrees.
  return std::nullopt;
}

// Whether `caller` may open a file with `st` for reading and writing.
bool may_open_read_write(const struct stat& st, const update::Caller& caller) {
  if (caller.uid == 0) return true;
  // Exactly one permission class counts, the owner's before the group's before the others', as the
  // kernel decides it. An owner facing mode 0466 is therefore refused although everyone else may
  // write, and a group member facing 0640 has only one of the two bits needed.
  mode_t needed = S_IROTH | S_IWOTH;
  if (caller.uid == st.st_uid) needed = S_IRUSR | S_IWUSR;
  else if (in_group(caller, st.st_gid)) needed = S_IRGRP | S_IWGRP;
  return (st.st_mode & needed) == needed;
}

// Tested without creating or changing the file, and without holding up an
// installation: a shared lock is refused only while one runs.
std::optional<std::string> check_lock(const fs::path& app, const DeskUser& user,
                                      std::chrono::milliseconds lock_wait,
                                      std::vector<std::string>& lines) {
  const fs::path parent = app.parent_path();
  const fs::path path = parent / std::string(update::kInstallLockName);
  // Without O_CREAT a missing lock stays missing. O_NOFOLLOW turns a symbolic link into ELOOP, and
  // O_NONBLOCK keeps a FIFO at this path from hanging the check. Reading is enough, as flock does
  // not need write access.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) {
      lines.push_back("lock: free (no install lock yet; the first update makes " + quoted(path) +
                      ")");
      return std::nullopt;
    }
    lines.push_back("lock: " + quoted(path) + " cannot be opened: " + std::strerror(error));
    // Only a symbolic link is a certain refusal; other open errors are reported in the line alone.
    if (error == ELOOP) return std::string(std::strerror(error));
    return std::nullopt;
  }
  struct stat st {};
  std::optional<std::string> refusal;
  std::string line;
  // The open descriptor is examined, not the path again, so the answer concerns the very file that
  // is locked below.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    line = "lock: " + quoted(path) + " is not a regular file; the installation refuses it";
    refusal = "the install lock " + quoted(path) + " is not a regular file";
  } else if (st.st_uid != user.caller.uid && (st.st_mode & 0007) != 0) {
    line = "lock: " + quoted(path) + " belongs to " + user_name(st.st_uid) +
           " and is open to every user; the installation refuses it";
    refusal = "the install lock " + quoted(path) + " is open to every user";
  } else if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    // A held lock sets no refusal, because the other installation may finish within the wait. The
    // wait is rounded up, so 1500 ms reads as 2 s.
    line = "lock: held: an installation in " + quoted(parent) + " is running now (another waits " +
           std::to_string(std::chrono::ceil<std::chrono::seconds>(lock_wait).count()) +
           " s for it, then fails)";
  } else if (!may_open_read_write(st, user.caller)) {
    // The shared lock was granted, and closing the descriptor gives it back. A user who may write
    // the parent would install directly and so must open the lock read-write; otherwise the
    // administrator's installation opens it, and the user's lack of access does no harm.
    if (update::directory_standing(user.caller, parent).writable) {
      line = "lock: " + user.name + " may write " + quoted(parent) + " but may not open " +
             quoted(path) + ": the installation fails";
      refusal = std::strerror(EACCES);
    } else {
      line = "lock: free (" + user.name +
             " may not open it; the administrator's installation takes it)";
    }
  } else {
    line = "lock: free";
  }
  ::close(fd);
  lines.push_back(std::move(line));
  return refusal;
}

}  // namespace

DeskUser current_desk_user() {
  update::Caller caller = update::Caller::current();
  // Braced initialisers are evaluated left to right, so the name is looked up before `caller` is
  // moved from.
  return DeskUser{user_name(caller.uid), std::move(caller)};
}

std::optional<DeskUser> desk_user_named(const std::string& name) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwnam_r(name.c_str(), &entry, buffer, sizeof buffer, &found) != 0 || !found)
    return std::nullopt;
  DeskUser user{found->pw_name, update::Caller{found->pw_uid, found->pw_gid, {}}};
  // getgrouplist fails when the array is too small and normally reports the size it needs. For a
  // user in 100 groups the first try with 64 fails and the second, with 100, succeeds. If no
  // larger size is reported the array grows fourfold, and after four tries the user counts as not
  // found.
  int count = 64;
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::vector<gid_t> groups(static_cast<size_t>(count));
    int got = count;
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &got) >= 0) {
      groups.resize(static_cast<size_t>(got));
      user.caller.groups = std::move(groups);
      return user;
    }
    count = got > count ? got : count * 4;
  }
  return std::nullopt;
}

// Every check runs even after an earlier one refuses, so the caller gets five lines each time: two
// on contents, two on ownership, one on the lock. The lines keep that order, while the refusal
// follows the installation's own order.
InstallationFindings check_installation(const fs::path& app, const DeskUser& user,
                                        std::chrono::milliseconds lock_wait) {
  InstallationFindings findings;
  std::optional<std::string> contents = check_contents(app, findings.lines);
  std::optional<std::string> ownership = check_ownership(app, user, findings.lines);
  std::optional<std::string> lock = check_lock(app, user, lock_wait, findings.lines);
  // The installation takes the lock, then checks the directory, then puts
  // the new tree in place: the first refusal on that way is the one it gives.
  findings.refusal = lock ? lock : contents ? contents : ownership;
  return findings;
}

}  // namespace qos::release_check
