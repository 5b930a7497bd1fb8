#include "update/install/work_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <set>
#include <thread>

#include "unit/update/install/tree_snapshot.h"

namespace qos::update {
namespace {

namespace fs = std::filesystem;

TEST(WorkDir, IsFreshPrivateAndNamedByItsPrefix) {
  auto parent = WorkDir::create("qos-workdir-test-");
  ASSERT_TRUE(parent.ok()) << parent.error().message;
  std::set<fs::path> seen;
  for (int i = 0; i < 20; ++i) {
    auto dir = WorkDir::create_in(parent->path(), "quintara-update-");
    ASSERT_TRUE(dir.ok()) << dir.error().message;
    std::string name = dir->path().filename();
    ASSERT_TRUE(name.starts_with("quintara-update-")) << name;
    std::string suffix = name.substr(std::string("quintara-update-").size());
    EXPECT_EQ(suffix.size(), 6u) << name;
    EXPECT_TRUE(std::all_of(suffix.begin(), suffix.end(), [](unsigned char c) {
      return std::isalnum(c);
    })) << name;
    EXPECT_EQ(dir->path().parent_path(), parent->path());
    struct stat st {};
    ASSERT_EQ(::lstat(dir->path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(seen.insert(dir->path()).second);
    dir->keep();
  }
}

TEST(WorkDir, IsRemovedWithItsContentUnlessKept) {
  fs::path removed;
  fs::path kept;
  {
    auto a = WorkDir::create("qos-workdir-test-");
    auto b = WorkDir::create("qos-workdir-test-");
    ASSERT_TRUE(a.ok() && b.ok());
    removed = a->path();
    kept = b->path();
    // Read-only directories with content must not stop the removal.
    fs::create_directories(removed / "ro" / "deeper");
    testing::write_text(removed / "ro" / "deeper" / "file", "x");
    fs::create_symlink("/", removed / "ro" / "root-link");
    fs::permissions(removed / "ro" / "deeper", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(removed / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    b->keep();
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(removed)));
  EXPECT_TRUE(fs::is_directory(kept));
  EXPECT_FALSE(remove_tree(kept));
  EXPECT_FALSE(fs::exists(kept));
}

// Whether someone holds the lock on a directory's marker, as a cleaner sees it.
bool marker_held(const fs::path& dir) {
  int fd =
      ::open((dir / std::string(kWorkDirMarkerName)).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  EXPECT_GE(fd, 0) << "no marker in " << dir;
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

TEST(WorkDir, CarriesItsMarkerLockedWhileItsOwnerLives) {
  auto parent = WorkDir::create("qos-workdir-test-");
  ASSERT_TRUE(parent.ok());
  auto dir = WorkDir::create_in(parent->path(), "quintara-update-");
  ASSERT_TRUE(dir.ok());
  const fs::path path = dir->path();
  EXPECT_EQ(testing::snapshot(path), (std::map<std::string, std::string>{}));  // the marker alone
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path / std::string(kWorkDirMarkerName))));
  EXPECT_TRUE(marker_held(path));
  WorkDir moved = std::move(dir).value();
  EXPECT_TRUE(marker_held(path));
  moved.keep();
  EXPECT_FALSE(marker_held(path));
}

// A kill at any moment of making, using or removing a working directory
// leaves it marked, or empty under the making-name: never unmarked under a
// prefix the sweep looks for, where nothing would ever remove it.
TEST(WorkDir, AKillAtAnyMomentLeavesItMarkedOrEmptyUnderTheMakingName) {
  auto parent = WorkDir::create("qos-workdir-test-");
  ASSERT_TRUE(parent.ok());
  const std::string marker_name(kWorkDirMarkerName);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) {
        auto dir = WorkDir::create_in(parent->path(), "quintara-update-");
        if (!dir) ::_exit(1);
        std::error_code ec;
        fs::create_directories(dir->path() / "app" / "sub", ec);
        testing::write_text(dir->path() / "app" / "sub" / "file", "x");
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(150 * round));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child failed: " << status;

    for (const fs::directory_entry& entry : fs::directory_iterator(parent->path())) {
      const std::string name = entry.path().filename();
      if (name == marker_name) continue;  // the parent's own
      const bool marked = fs::is_regular_file(fs::symlink_status(entry.path() / marker_name));
      if (name.starts_with(kMakingDirPrefix)) {
        EXPECT_TRUE(marked || fs::is_empty(entry.path())) << name;
      } else {
        EXPECT_TRUE(name.starts_with("quintara-update-")) << name;
        EXPECT_TRUE(marked) << name;
      }
      EXPECT_FALSE(remove_tree(entry.path()));
    }
  }
}

TEST(WorkDir, FailsInAMissingParent) {
  auto dir = WorkDir::create_in("/nonexistent-qos-parent", "quintara-backup-");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().message, std::strerror(ENOENT));
}

}  // namespace
}  // namespace qos::update
