#include "update/install/install_lock.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "update/install/work_dir.h"

namespace qos::update {
namespace {

// The exit path waits for a swap under way and lets none start after it.
// In a child process: the exit's hold is never given back.
TEST(SwapGuard, TheExitWaitsForARunningSwap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<bool> swapping{false};
        std::thread swap([&swapping] {
          std::unique_lock guard = begin_swap();
          swapping = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          std::fprintf(stderr, "swapped ");
        });
        while (!swapping) std::this_thread::yield();
        hold_swaps_for_exit();
        std::fprintf(stderr, "exited ");
        hold_swaps_for_exit();  // a second exit path passes too
        std::thread late([] {
          std::unique_lock guard = begin_swap();
          std::fprintf(stderr, "late swap ");
        });
        late.detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::fflush(stderr);
        std::_Exit(0);
        swap.join();
      },
      ::testing::ExitedWithCode(0), "^swapped exited $");
}

namespace fs = std::filesystem;

// A group nobody here belongs to, and a user outside it.
constexpr gid_t kAppsGroup = 12345;
constexpr uid_t kOtherUser = 65534;

// A parent directory for applications, as an administrator sets one up for
// a group: `apps` in a sandbox every user may pass through.
class InstallLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = WorkDir::create("qos-install-lock-");
    ASSERT_TRUE(dir.ok()) << dir.error().message;
    sandbox_.emplace(std::move(dir).value());
    ASSERT_EQ(::chmod(sandbox_->path().c_str(), 0755), 0);
    apps_ = sandbox_->path() / "apps";
    ASSERT_EQ(::mkdir(apps_.c_str(), 0775), 0);
    ASSERT_EQ(::chown(apps_.c_str(), 0, kAppsGroup), 0)
        << "needs root: the test gives the directory to a group";
    // Whatever the umask: the group may write it.
    ASSERT_EQ(::chmod(apps_.c_str(), 0775), 0);
    lock_path_ = apps_ / std::string(kInstallLockName);
  }

  // A process that opens and holds the lock file until its standard input
  // closes, started with `prefix` (setpriv and its options, or nothing).
  // Answers its pid once it holds the lock, or -1 when it could not.
  pid_t hold_in_child(const std::vector<std::string>& prefix) {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return -1;
    std::vector<std::string> argv = prefix;
    for (const char* part :
         {"/bin/sh", "-c", "exec 3<>\"$0\" && flock -x 3 && echo held && { read x || true; }",
          lock_path_.c_str()})
      argv.emplace_back(part);
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::close(to_child[1]);
      ::close(from_child[0]);
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    release_fd_ = to_child[1];
    char said[8] = {};
    const ssize_t got = ::read(from_child[0], said, sizeof said - 1);
    ::close(from_child[0]);
    if (got <= 0 || std::string(said).rfind("held", 0) != 0) {
      release_and_wait(child);
      return -1;
    }
    return child;
  }

  // Lets the holder go; answers its exit status.
  int release_and_wait(pid_t child) {
    if (release_fd_ >= 0) ::close(release_fd_);
    release_fd_ = -1;
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
  }

  // Whether `prefix` + a shell can open the lock file for reading and writing.
  static bool can_open(const fs::path& lock, const std::vector<std::string>& prefix) {
    std::string command;
    for (const std::string& part : prefix) command += part + " ";
    command += "/bin/sh -c 'exec 3<>\"$0\"' '" + lock.native() + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
  }

  std::optional<WorkDir> sandbox_;
  fs::path apps_;
  fs::path lock_path_;
  int release_fd_ = -1;
};

std::vector<std::string> as_other_user(std::vector<std::string> groups) {
  std::vector<std::string> prefix = {"setpriv", "--reuid=" + std::to_string(kOtherUser),
                                     "--regid=" + std::to_string(kOtherUser)};
  if (groups.empty()) {
    prefix.emplace_back("--clear-groups");
  } else {
    std::string list;
    for (const std::string& g : groups) list += (list.empty() ? "" : ",") + g;
    prefix.push_back("--groups=" + list);
  }
  return prefix;
}

// What is found under the lock's name decides whether it can be the lock;
// the file the lock becomes is the parent group's, closed to everyone else.
TEST_F(InstallLockTest, LockFileTable) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& lock)> plant;
    bool opens;
  };
  const fs::path outside = sandbox_->path() / "outside";
  const std::vector<Case> cases = {
      {"nothing yet", [](const fs::path&) {}, true},
      {"ours, open to everyone",
       [](const fs::path& lock) {
         ::close(::open(lock.c_str(), O_CREAT | O_WRONLY, 0666));
         (void)!::chmod(lock.c_str(), 0666);
       },
       true},
      {"another user's, closed to others",
       [](const fs::path& lock) {
         ::close(::open(lock.c_str(), O_CREAT | O_WRONLY, 0660));
         (void)!::chown(lock.c_str(), kOtherUser, kAppsGroup);
       },
       true},
      {"another user's, open to everyone",
       [](const fs::path& lock) {
         ::close(::open(lock.c_str(), O_CREAT | O_WRONLY, 0666));
         (void)!::chmod(lock.c_str(), 0666);
         (void)!::chown(lock.c_str(), kOtherUser, kOtherUser);
       },
       false},
      {"a link to a file elsewhere",
       [&](const fs::path& lock) {
         ::close(::open(outside.c_str(), O_CREAT | O_WRONLY, 0644));
         fs::create_symlink(outside, lock);
       },
       false},
      {"a second name of a file of ours elsewhere",
       [&](const fs::path& lock) {
         ::close(::open(outside.c_str(), O_CREAT | O_WRONLY, 0644));
         ASSERT_EQ(::link(outside.c_str(), lock.c_str()), 0);
       },
       false},
      {"a FIFO", [](const fs::path& lock) { ::mkfifo(lock.c_str(), 0660); }, false},
      {"a directory", [](const fs::path& lock) { ::mkdir(lock.c_str(), 0770); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(lock_path_, ignored);
    fs::remove(outside, ignored);
    c.plant(lock_path_);

    Result<int> opened = open_install_lock_file(apps_);

    struct stat st {};
    if (!c.opens) {
      EXPECT_FALSE(opened.ok());
      if (fs::exists(outside)) {
        ASSERT_EQ(::stat(outside.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u) << "the link was followed";
        EXPECT_NE(st.st_gid, kAppsGroup) << "the link was followed";
      }
      continue;
    }
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    ASSERT_EQ(::fstat(*opened, &st), 0);
    ::close(*opened);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0007, 0u) << "others may open it";
    EXPECT_EQ(st.st_gid, kAppsGroup);
    if (st.st_uid == ::geteuid()) {
      EXPECT_EQ(st.st_mode & 07777, 0660u);
    }
  }
}

// Where the parent's group may not write the parent (a per-user
// installation under a home whose group is shared), the lock is its user's
// alone, whatever mode an earlier run left it with.
TEST_F(InstallLockTest, APerUserParentKeepsTheLockToItsUser) {
  ASSERT_EQ(::chmod(apps_.c_str(), 0755), 0);
  for (const char* left : {"nothing", "a lock open to the group"}) {
    SCOPED_TRACE(left);
    std::error_code ignored;
    fs::remove(lock_path_, ignored);
    if (std::string_view(left) != "nothing") {
      ::close(::open(lock_path_.c_str(), O_CREAT | O_WRONLY, 0660));
      ASSERT_EQ(::chmod(lock_path_.c_str(), 0660), 0);
    }

    Result<InstallLock> made = InstallLock::acquire(apps_, std::chrono::seconds(5));
    ASSERT_TRUE(made.ok()) << made.error().message;
    struct stat st {};
    ASSERT_EQ(::stat(lock_path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(can_open(lock_path_, as_other_user({std::to_string(kAppsGroup)})));
  }
}

// A user outside the parent's group cannot even open the lock, so cannot
// hold an installation back; a member of the group can.
TEST_F(InstallLockTest, OnlyTheParentsGroupCanOpenTheLock) {
  Result<InstallLock> made = InstallLock::acquire(apps_, std::chrono::seconds(5));
  ASSERT_TRUE(made.ok()) << made.error().message;
  { InstallLock released = std::move(made).value(); }

  EXPECT_FALSE(can_open(lock_path_, as_other_user({})));
  EXPECT_FALSE(can_open(lock_path_, as_other_user({std::to_string(kOtherUser)})));
  EXPECT_EQ(hold_in_child(as_other_user({})), -1);
  EXPECT_TRUE(can_open(lock_path_, as_other_user({std::to_string(kAppsGroup)})));
}

// Another process holds the lock past the deadline: the wait ends with the
// placement failure; once it lets go, the lock is taken at once.
TEST_F(InstallLockTest, AHolderPastTheDeadlineFailsTheWait) {
  for (const bool in_group : {false, true}) {
    SCOPED_TRACE(in_group ? "held by a member of the group"
                          : "held by another process of this user");
    const pid_t holder = hold_in_child(in_group ? as_other_user({std::to_string(kAppsGroup)})
                                                : std::vector<std::string>{});
    ASSERT_GT(holder, 0);

    Result<InstallLock> waited = InstallLock::acquire(apps_, std::chrono::milliseconds(300));
    ASSERT_FALSE(waited.ok());
    EXPECT_EQ(waited.error().message, kPlacementFailed);

    const int status = release_and_wait(holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    Result<InstallLock> taken = InstallLock::acquire(apps_, std::chrono::seconds(30));
    EXPECT_TRUE(taken.ok()) << taken.error().message;
  }
}

// A user who may neither open the lock nor write beside the application can
// only have the administrator place it: nobody's lock holds that user back.
TEST_F(InstallLockTest, AUserWhoCannotOpenTheLockIsNotHeldBack) {
  // Held by another process: a lock of this one would be copied, held, into
  // the child.
  const pid_t holder = hold_in_child({});
  ASSERT_GT(holder, 0);
  ASSERT_EQ(::chmod(apps_.c_str(), 0755), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
      ::_exit(2);
    ::_exit(InstallLock::acquire(apps_, std::chrono::seconds(30)).ok() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  release_and_wait(holder);
}

}  // namespace
}  // namespace qos::update
