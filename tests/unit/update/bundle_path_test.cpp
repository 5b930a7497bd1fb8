/*
 * Checks how the directory to be updated is derived from the executable's path, and how that path
 * is tested for symbolic links. The derivation runs on made-up paths that need not exist, while
 * the link tests build a small real tree in a temporary directory. The last test asks for the path
 * of the test process itself.
 */
#include "update/bundle_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace qos::update {
namespace {
namespace fs = std::filesystem;

// An executable in Contents/MacOS of an .app directory gives that .app directory, three levels up.
// The other two give the directory that holds the executable.
TEST(BundlePath, RuleTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"/Applications/Quintara OS.app/Contents/MacOS/quintara-os", "/Applications/Quintara OS.app"},
      {"/Users/ana/Apps/Q.app/Contents/MacOS/bin", "/Users/ana/Apps/Q.app"},
      {"/opt/quintara-os/quintara-os", "/opt/quintara-os"},
      {"/home/ana/.local/lib/quintara/quintara-os", "/home/ana/.local/lib/quintara"},
  };
  for (const auto& [executable, bundle] : cases) {
    auto path = bundle_path_for(executable);
    ASSERT_TRUE(path.ok()) << executable;
    EXPECT_EQ(*path, fs::path(bundle)) << executable;
  }
}

// A bare file name has an empty parent path, so there is no directory to return.
TEST(BundlePath, ExecutableWithoutParent) {
  auto path = bundle_path_for("quintara-os");
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().message, "Failed to determine updater package extract path.");
}

class ExecutablePath : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it made over the X's, so it needs a string it may change, and
    // afterwards the string holds the real path.
    std::string pattern = (fs::temp_directory_path() / "qos-exe-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // The temporary directory may itself be reached through a link. Resolving it here keeps such a
    // link from spoiling the test that expects a plain path to pass.
    root_ = fs::canonical(pattern);
    fs::create_directories(root_ / "real" / "bin");
    std::ofstream(root_ / "real" / "bin" / "quintara-os") << "x";
    fs::create_directory_symlink(root_ / "real", root_ / "linked");
    fs::create_symlink(root_ / "real" / "bin" / "quintara-os", root_ / "real" / "bin" / "alias");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(ExecutablePath, PlainPathIsKeptCanonical) {
  auto path = checked_executable_path(root_ / "real" / "bin" / "." / "quintara-os");
  ASSERT_TRUE(path.ok()) << path.error().message;
  EXPECT_EQ(*path, root_ / "real" / "bin" / "quintara-os");
}

TEST_F(ExecutablePath, SymbolicLinksAnywhereAreRefused) {
  // One path has the link in a directory on the way, the other in the file itself. The message
  // must quote the path as it was passed in, not its target.
  for (const fs::path& raw :
       {root_ / "linked" / "bin" / "quintara-os", root_ / "real" / "bin" / "alias"}) {
    auto path = checked_executable_path(raw);
    ASSERT_FALSE(path.ok()) << raw;
    EXPECT_EQ(path.error().message,
              "The executable path `" + raw.string() + "` contains a symbolic link");
  }
}

TEST(CurrentExecutable, IsThisProcessAndStaysTheSame) {
  auto first = current_executable_path();
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(*first, fs::canonical("/proc/self/exe"));
  auto second = current_executable_path();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);
}

}  // namespace
}  // namespace qos::update
