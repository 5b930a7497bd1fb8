/*
 * Checks directory_standing and elevation_would_help, first on bare mode bits and ids, then on
 * real directories whose owner, group and mode are set one by one. The same table of cases feeds
 * both checks of the standing, and on disk each expectation is also compared with what a forked
 * child manages to do under the test user's ids. The tests on real directories need root, because
 * they hand directories to other users, and they fail rather than skip without it.
 */
#include "update/install/write_access.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "update/install/work_dir.h"

namespace qos::update {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 4242;
constexpr gid_t kOwnGroup = 4343;
constexpr gid_t kStaffGroup = 4444;
constexpr uid_t kOther = 4545;
constexpr gid_t kOtherGroup = 4646;

// The child in kernel_lets_write takes on this same identity, so the computed answer and the
// kernel's are about one user. Change both together.
Caller staff_member() { return Caller{kUser, kOwnGroup, {kStaffGroup}}; }

// `owned` looks at the owner id alone, while `writable` needs the write and the search bit of the
// class that applies. Mode 0655 gives the owner rw- without x, so that row is owned but not
// writable.
struct Case {
  const char* what;
  mode_t mode;
  uid_t owner;
  gid_t group;
  bool owned;
  bool writable;
};

// The class that applies is the first that matches, as in the kernel: an
// owner without write bits does not fall back to the group's.
const Case kCases[] = {
    {"own, writable", 0755, kUser, kOtherGroup, true, true},
    {"own, read-only", 0555, kUser, kStaffGroup, true, false},
    {"own without search", 0655, kUser, kOtherGroup, true, false},
    {"own read-only, group could", 0575, kUser, kStaffGroup, true, false},
    {"group-writable through a supplementary group", 02775, kOther, kStaffGroup, false, true},
    {"group-writable through the primary group", 0770, kOther, kOwnGroup, false, true},
    {"group-writable, not a member", 0775, kOther, kOtherGroup, false, false},
    {"member, group read-only, others writable", 0757, kOther, kStaffGroup, false, false},
    {"others writable", 0777, kOther, kOtherGroup, false, true},
    {"root's, shared read-only", 0755, 0, 0, false, false},
    {"group write without search", 0765, kOther, kStaffGroup, false, false},
};

TEST(WriteAccess, ModeBitsAndIdentityDecideTheStanding) {
  for (const Case& c : kCases) {
    // The table holds permission bits only, so the directory type is added here, as st_mode would
    // carry it.
    DirectoryStanding s = directory_standing(staff_member(), c.mode | S_IFDIR, c.owner, c.group);
    EXPECT_EQ(s.owned, c.owned) << c.what;
    EXPECT_EQ(s.writable, c.writable) << c.what;
  }
  // Root passes although 0500 gives nobody a write bit, but being able to write does not make it
  // the owner: uid 0 is not kOther.
  DirectoryStanding root =
      directory_standing(Caller{0, 0, {}}, 0500 | S_IFDIR, kOther, kOtherGroup);
  EXPECT_TRUE(root.writable);
  EXPECT_FALSE(root.owned);
}

// Whether `uid` with these groups can make and rename an entry in `dir`: what
// the kernel says, in a child that gave up root.
bool kernel_lets_write(const fs::path& dir) {
  pid_t pid = ::fork();
  // The child reports through its exit status: 0 when both steps worked, 1 when the directory
  // refused one, 2 when it could not take on the test identity.
  if (pid == 0) {
    gid_t groups[] = {kStaffGroup};
    // Groups go first and the user id last, because after setresuid the process may no longer
    // change its groups. Setting real, effective and saved ids together leaves no way back to
    // root.
    if (::setgroups(1, groups) != 0 || ::setresgid(kOwnGroup, kOwnGroup, kOwnGroup) != 0 ||
        ::setresuid(kUser, kUser, kUser) != 0)
      ::_exit(2);
    const fs::path a = dir / "probe-a";
    const fs::path b = dir / "probe-b";
    if (::mkdir(a.c_str(), 0700) != 0) ::_exit(1);
    // After a successful rename only probe-b exists, after a failed one only probe-a. Removing
    // both names leaves the directory empty in either case.
    int renamed = ::rename(a.c_str(), b.c_str());
    ::rmdir(b.c_str());
    ::rmdir(a.c_str());
    ::_exit(renamed == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Status 2 is reported apart from a refusal. Otherwise a failed change of identity would look
  // like "not writable" and agree with half the table by accident.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not become the test user";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(WriteAccess, AgreesWithTheKernelOnRealDirectories) {
  if (::geteuid() != 0) GTEST_FAIL() << "needs root: the directories belong to other users";
  auto work = WorkDir::create("qos-write-access-test-");
  ASSERT_TRUE(work.ok()) << work.error().message;
  // The child must be able to pass through the work directory. Without search permission here it
  // would be refused everywhere, whatever the mode of the directory inside.
  ASSERT_EQ(::chmod(work->path().c_str(), 0755), 0);
  int n = 0;
  for (const Case& c : kCases) {
    const fs::path dir = work->path() / std::to_string(n++);
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chown(dir.c_str(), c.owner, c.group), 0);
    // chmod is not cut by the umask as the mode given to mkdir is, so 0777 and 02775 arrive whole.
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    DirectoryStanding s = directory_standing(staff_member(), dir);
    EXPECT_EQ(s.owned, c.owned) << c.what;
    EXPECT_EQ(s.writable, c.writable) << c.what;
    EXPECT_EQ(kernel_lets_write(dir), c.writable) << c.what;
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  }
  EXPECT_FALSE(directory_standing(staff_member(), work->path() / "missing").writable);
  // Directory 0 is the first row of the table and belongs to the test user, while the link itself
  // is made by root. Following the link would therefore report it as owned.
  const fs::path link = work->path() / "link";
  fs::create_symlink(work->path() / "0", link);
  EXPECT_FALSE(directory_standing(staff_member(), link).owned) << "a link is not followed";
}

// In these rows, a parent or application owned by the caller gives false, since an owner can
// change the mode without help. Otherwise one of the two being unwritable is enough for true: a
// writable application in root's parent still elevates.
struct Layout {
  const char* what;
  mode_t parent_mode;
  uid_t parent_owner;
  gid_t parent_group;
  mode_t app_mode;
  uid_t app_owner;
  gid_t app_group;
  bool elevate;
};

TEST(WriteAccess, ElevationOnlyForTreesTheCallerCannotWriteAndDoesNotOwn) {
  if (::geteuid() != 0) GTEST_FAIL() << "needs root: the directories belong to other users";
  const Layout layouts[] = {
      {"root-owned system install", 0755, 0, 0, 0755, 0, 0, true},
      {"shared group install", 02775, 0, kStaffGroup, 02775, kOther, kStaffGroup, false},
      {"group parent, application of another group", 02775, 0, kStaffGroup, 0755, 0, 0, true},
      {"writable application, root's parent", 0755, 0, 0, 0777, kOther, kOtherGroup, true},
      {"the user's own read-only application", 0755, kUser, kOwnGroup, 0555, kUser, kOwnGroup,
       false},
      {"the user's application in root's parent", 0755, 0, 0, 0555, kUser, kOwnGroup, false},
      {"the user's read-only parent", 0555, kUser, kOwnGroup, 0755, 0, 0, false},
  };
  auto work = WorkDir::create("qos-write-access-test-");
  ASSERT_TRUE(work.ok()) << work.error().message;
  ASSERT_EQ(::chmod(work->path().c_str(), 0755), 0);
  int n = 0;
  for (const Layout& l : layouts) {
    const fs::path parent = work->path() / std::to_string(n++);
    const fs::path app = parent / "quintara-os";
    ASSERT_EQ(::mkdir(parent.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(app.c_str(), 0700), 0);
    ASSERT_EQ(::chown(app.c_str(), l.app_owner, l.app_group), 0);
    ASSERT_EQ(::chmod(app.c_str(), l.app_mode), 0);
    ASSERT_EQ(::chown(parent.c_str(), l.parent_owner, l.parent_group), 0);
    ASSERT_EQ(::chmod(parent.c_str(), l.parent_mode), 0);
    EXPECT_EQ(elevation_would_help(staff_member(), app), l.elevate) << l.what;
    EXPECT_FALSE(elevation_would_help(Caller{0, 0, {}}, app)) << l.what << ": root never elevates";
    ASSERT_EQ(::chmod(parent.c_str(), 0700), 0);
  }
}

}  // namespace
}  // namespace qos::update
