/*
 * Checks how the entries of an application directory are listed, how they become a manifest text,
 * and when check_application_dir refuses a directory. Each test builds the tree it needs inside a
 * fresh WorkDir. The last test runs the real install step and so ties the manifest written by
 * CMake to the one the updater's own functions produce.
 */
#include "update/install/app_manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "unit/update/install/fifo_guard.h"
#include "unit/update/install/tree_snapshot.h"
#include "update/install/child_process.h"
#include "update/install/work_dir.h"

namespace qos::update {
namespace {

namespace fs = std::filesystem;

TEST(AppManifest, ListsEveryEntrySortedBytewiseWithoutFollowingLinks) {
  auto dir = WorkDir::create("qos-manifest-test-");
  ASSERT_TRUE(dir.ok());
  const fs::path app = dir->path() / "app";
  fs::create_directories(app / "icons" / "hicolor");
  fs::create_directories(app / "Zed");
  testing::write_text(app / "quintara-os", "x");
  testing::write_text(app / "icons" / "hicolor" / "a b.png", "x");
  testing::write_text(app / ".hidden", "x");
  // A link to a directory has to appear as plain "link", with no slash and nothing listed beneath
  // it.
  fs::create_directory_symlink(app / "icons", app / "link");
  fs::create_directories(app / "Zed" / "empty");
  fs::create_symlink("../quintara-os", app / "Zed" / "to-file");
  // Its target does not exist, so listing must look at the link itself and not at what it points
  // to.
  fs::create_symlink("nowhere", app / "Zed" / "dangling");

  auto entries = application_entries(app);

  ASSERT_TRUE(entries.ok()) << entries.error().message;
  // In byte order '.' comes before 'Z' and 'Z' before 'a', which puts "Zed/" ahead of "icons/"
  // whatever the locale. Directories end in a slash, and an empty one is listed too.
  EXPECT_EQ(*entries, (std::vector<std::string>{".hidden", "Zed/", "Zed/dangling", "Zed/empty/",
                                                "Zed/to-file", "icons/", "icons/hicolor/",
                                                "icons/hicolor/a b.png", "link", "quintara-os"}));
  EXPECT_EQ(application_manifest_text({"a/", "a/b"}),
            "quintara-os application manifest 1\na/\na/b\n");
}

TEST(AppManifest, WhatCannotBeListedSaysWhy) {
  auto dir = WorkDir::create("qos-manifest-test-");
  ASSERT_TRUE(dir.ok());
  testing::write_text(dir->path() / "file", "x");
  const struct {
    fs::path path;
    const char* reason;
  } cases[] = {
      {dir->path() / "absent", "No such file or directory"},
      {dir->path() / "file", "Not a directory"},
  };
  // The message quotes the path as it was given, followed by the system's own text for the error.
  for (const auto& c : cases) {
    auto entries = application_entries(c.path);
    ASSERT_FALSE(entries.ok()) << c.path;
    EXPECT_EQ(entries.error().message, "cannot list `" + c.path.string() + "`: " + c.reason);
  }
}

// A FIFO or a link planted as the manifest (a member of a shared
// installation can) is refused at once, never waited on or followed.
TEST(AppManifest, AManifestThatIsNoRegularFileIsRefusedAtOnce) {
  auto dir = WorkDir::create("qos-manifest-test-");
  ASSERT_TRUE(dir.ok());
  const fs::path real = dir->path() / "real.manifest";
  // This manifest names just itself, which is also all that the application directory will hold. A
  // mismatch between list and directory is therefore not what gets the link refused.
  testing::write_text(real, std::string(kAppManifestHeader) + "\nquintara-os.manifest\n");
  const struct {
    const char* name;
    std::function<void(const fs::path& manifest)> plant;
  } cases[] = {
      {"a FIFO", [](const fs::path& m) { ASSERT_EQ(::mkfifo(m.c_str(), 0644), 0); }},
      {"a link to a manifest", [&](const fs::path& m) { fs::create_symlink(real, m); }},
      {"a directory", [](const fs::path& m) { fs::create_directory(m); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory per case, app0 to app2, so that no planted manifest is in the way of the next.
    const fs::path app = dir->path() / ("app" + std::to_string(n++));
    fs::create_directory(app);
    const fs::path manifest = app / std::string(kAppManifestName);
    c.plant(manifest);
    // Starts out as success, so a check that never ran fails the assertion below instead of
    // passing for a refusal.
    Result<void> checked = success();
    // Opening a FIFO for reading normally blocks until a writer appears, so the check runs under a
    // guard that notices if it hangs.
    EXPECT_TRUE(
        testing::returns_despite_fifo(manifest, [&] { checked = check_application_dir(app); }));
    ASSERT_FALSE(checked.ok());
    EXPECT_TRUE(checked.error().message.starts_with("Refusing to replace `" + app.string() + "`: "))
        << checked.error().message;
  }
}

// `cmake --install` of this build: the manifest it writes is exactly the
// directory's entries and passes the updater's check; a directory that holds
// other files gets none.
TEST(AppManifest, WrittenByTheInstallAsItsLastStep) {
  auto dir = WorkDir::create("qos-manifest-test-");
  ASSERT_TRUE(dir.ok());
  const fs::path prefix = dir->path() / "quintara-os";
  auto install = [&] {
    // The two paths reach the shell as $0 and $1 and are not pasted into the script, so spaces in
    // them do no harm. The result is cmake's exit status.
    return run_process({"/bin/sh", "-c",
                        "exec cmake --install \"$0\" --prefix \"$1\" >/dev/null 2>&1",
                        QOS_TEST_BINARY_DIR, prefix.native()});
  };

  ASSERT_EQ(install(), 0);
  auto entries = application_entries(prefix);
  ASSERT_TRUE(entries.ok());
  // The listing includes the manifest file, so the manifest has to name itself for the two to be
  // equal.
  EXPECT_EQ(testing::read_text(prefix / std::string(kAppManifestName)),
            application_manifest_text(*entries));
  EXPECT_TRUE(std::count(entries->begin(), entries->end(), "quintara-os"));
  EXPECT_TRUE(std::count(entries->begin(), entries->end(), std::string(kAppManifestName)));
  EXPECT_TRUE(check_application_dir(prefix).ok());
  // Installing again over its own files is fine.
  ASSERT_EQ(install(), 0);
  EXPECT_TRUE(check_application_dir(prefix).ok());

  testing::write_text(prefix / "someone-elses.txt", "x");
  // Read before the install that is expected to fail, to show that the failure leaves the old
  // manifest as it was.
  const std::string before = testing::read_text(prefix / std::string(kAppManifestName));
  EXPECT_NE(install(), 0);
  EXPECT_EQ(testing::read_text(prefix / std::string(kAppManifestName)), before);
  // The added file is not in the manifest, and one unlisted entry is enough for a refusal.
  EXPECT_FALSE(check_application_dir(prefix).ok());
}

}  // namespace
}  // namespace qos::update
