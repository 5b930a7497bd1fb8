/*
 * Runs the installer, the sweep of stale working directories, the restore and the relaunch on real
 * directory trees in a sandbox, and judges them by comparing whole-tree snapshots. ScriptedSystem
 * stands between the installer and the file operations: it logs a step under a readable name and
 * can return an error in its place, so a test makes a step fail with the same string it later
 * looks for in the log. BundleInstallerTest lays out version 0.5.0 and a package of 0.5.1, and its
 * derived fixtures add leftovers or a kept application. Tests driven by a table call SetUp() again
 * for each case, which replaces the sandbox, the log and the scripted failures together.
 * RecordingRunner plays the privileged side, noting what it is asked and changing nothing on disk.
 */
#include "update/install/bundle_installer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "unit/update/install/app_fixture.h"
#include "unit/update/install/archive_builder.h"
#include "unit/update/install/fifo_guard.h"
#include "unit/update/install/tree_snapshot.h"
#include "update/install/child_process.h"
#include "update/install/previous_app.h"
#include "update/install/refused_version.h"
#include "update/install/relaunch.h"
#include "update/install/root_install.h"

namespace qos::update {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveBuilder;
using testing::fake_executable;
using testing::manifest_listing;
using testing::snapshot;
using Tree = std::map<std::string, std::string>;

// The real system, with the temporary directory inside the test's sandbox,
// every step noted and any step made to fail on request.
class ScriptedSystem : public InstallSystem {
 public:
  // Both paths also serve as reference points for the step names. They are compared as text, so
  // they must be spelled exactly as the installer spells them.
  ScriptedSystem(fs::path temp, fs::path bundle)
      : temp_(std::move(temp)), bundle_(std::move(bundle)) {}

  // Makes the `occurrence`-th call (1-based) of `step` fail with `error`.
  void fail(std::string step, std::errc error, int occurrence = 1) {
    // The key is the full step text together with its ordinal: fail("flush", error, 2) lets the
    // first flush through and stops the second. A text that matches no logged step has no effect,
    // and the call then runs for real.
    failures_[{std::move(step), occurrence}] = std::make_error_code(error);
  }
  // Calls in the order they were made, failed ones included. Entries that start with "@" are
  // progress marks from reached(); the others are operations.
  std::vector<std::string> steps;

  fs::path temp_directory() override { return temp_; }
  // A scripted failure is handed on as the message text of its error code, which is the text the
  // tests compare the final error with.
  Result<WorkDir> make_work_dir(const fs::path& parent, std::string_view prefix) override {
    // The step holds the prefix and not the finished directory name, whose ending differs from run
    // to run. A parent other than temp_ counts as "beside".
    std::string step =
        std::string(parent == temp_ ? "mkdir temp " : "mkdir beside ") + std::string(prefix);
    if (auto ec = scripted(step)) return make_error(ec.message());
    return InstallSystem::make_work_dir(parent, prefix);
  }
  // The step has the same name whether the package is unpacked beside the application or in the
  // temporary directory; the "mkdir" step before it tells which.
  Result<void> extract(std::string_view package, const fs::path& into) override {
    if (auto ec = scripted("extract")) return make_error(ec.message());
    return InstallSystem::extract(package, into);
  }
  std::error_code flush(const fs::path& path) override {
    if (auto ec = scripted("flush")) return ec;
    return InstallSystem::flush(path);
  }
  // Swapping is symmetric but the step text is not: the roles appear in argument order, so
  // "exchange new <-> bundle" and "exchange bundle <-> new" are different steps.
  std::error_code exchange(const fs::path& a, const fs::path& b) override {
    if (auto ec = scripted("exchange " + role(a) + " <-> " + role(b))) return ec;
    return InstallSystem::exchange(a, b);
  }
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    if (auto ec = scripted("rename " + role(from) + " -> " + role(to))) return ec;
    return InstallSystem::rename(from, to);
  }
  // There is no error to return here, so the call is logged directly, without a count, and fail()
  // cannot stop it.
  void touch(const fs::path& bundle) override {
    steps.push_back("touch " + role(bundle));
    InstallSystem::touch(bundle);
  }
  // Marks are logged but not counted, so a failure cannot be scripted for them. The "@" keeps a
  // mark such as "@flushed" apart from the operation "flush".
  void reached(std::string_view step) override { steps.push_back("@" + std::string(step)); }
  // Whether the caller could neither write nor owns the application (tests
  // run as root, who never needs rights it lacks).
  bool may_elevate = true;
  // Replaces a check of real ownership and rights. With may_elevate false, a permission error ends
  // the installation instead of leading to the administrator.
  bool elevation_would_help(const fs::path&) override { return may_elevate; }

 private:
  // Turns a path with a random part into a stable word, so step texts can be written down in
  // advance. A path is named for where it lies and not for what it holds: after an exchange, "new"
  // is the place where the old application now sits.
  std::string role(const fs::path& path) const {
    if (path == bundle_) return "bundle";
    // Tested by file name alone, ahead of the directory prefixes, so the saved tree is recognised
    // without looking at the backup directory around it.
    if (path.filename() == "current_app") return "saved";
    // Inside a kept application's directory two places matter: "refused", where a restore puts the
    // new version aside, and the old tree itself, which is reported as "kept".
    if (path.parent_path().filename().native().starts_with(kPreviousDirPrefix))
      return path.filename() == "refused" ? "refused" : "kept";
    if (path.parent_path().filename().native().starts_with(kExtractionDirPrefix)) return "new";
    // The full path is the fallback, so an unexpected operand shows up in the log instead of
    // passing for a known role.
    return path.native();
  }
  // Shared entry of the operations that can fail. It logs first and looks for a failure
  // afterwards, so a step that was stopped still appears in `steps`. An empty error code tells the
  // caller to go on with the real operation.
  std::error_code scripted(const std::string& step) {
    steps.push_back(step);
    // A step seen for the first time starts from zero in the map, so its first call becomes
    // occurrence 1, matching the 1-based count of fail().
    int occurrence = ++counts_[step];
    auto found = failures_.find({step, occurrence});
    return found == failures_.end() ? std::error_code() : found->second;
  }

  fs::path temp_;
  fs::path bundle_;
  std::map<std::pair<std::string, int>, std::error_code> failures_;
  // Calls so far by step text. Two steps with different roles count separately, and the counts
  // start over only with a new object.
  std::map<std::string, int> counts_;
};

// Builds a release package of an application directory named "Quintara OS".
class PackageBuilder {
 public:
  // Entries are kept relative to the application directory, so the manifest says "quintara-os"
  // while the archive member carries the directory in front. A mode such as 0644 yields a program
  // without the execute bit.
  PackageBuilder& executable(std::string content, mode_t mode = 0755) {
    archive_.file("Quintara OS/quintara-os", std::move(content), mode);
    entries_.push_back("quintara-os");
    return *this;
  }
  // With `listed` false the file goes into the archive but stays out of the manifest, which makes
  // a package that contradicts its own listing.
  PackageBuilder& file(const std::string& rel, std::string content, bool listed = true) {
    archive_.file("Quintara OS/" + rel, std::move(content));
    if (listed) entries_.push_back(rel);
    return *this;
  }
  // The trailing slash marks a directory in the archive as well as in the manifest: "icons"
  // becomes the entry "icons/".
  PackageBuilder& dir(const std::string& rel) {
    archive_.dir("Quintara OS/" + rel + "/");
    entries_.push_back(rel + "/");
    return *this;
  }
  // The target is stored as given, without the application directory in front, because a relative
  // link is resolved from where it lies: "real" means the neighbour of the link.
  PackageBuilder& symlink(const std::string& rel, std::string target) {
    archive_.symlink("Quintara OS/" + rel, std::move(target));
    entries_.push_back(rel);
    return *this;
  }
  // The manifest is added last because its text needs the entries collected by the earlier calls.
  // Call this once for a builder, since a second call would append another manifest to the same
  // archive.
  std::string build(bool with_manifest = true) {
    if (with_manifest)
      archive_.file("Quintara OS/quintara-os.manifest", manifest_listing(entries_));
    return archive_.build();
  }

 private:
  // Initialised through a lambda so that the entry of the enclosing directory is already in the
  // archive before the first member function adds something below it.
  ArchiveBuilder archive_ = [] {
    ArchiveBuilder builder;
    builder.dir("Quintara OS/", 0755);
    return builder;
  }();
  std::vector<std::string> entries_;
};

// The contents must stay in step with new_tree(), which spells out what the bundle looks like once
// this package is installed.
std::string new_package() {
  return PackageBuilder()
      .executable(fake_executable("0.5.1"))
      .dir("icons")
      .file("icons/new.png", "new icon")
      .build();
}

class BundleInstallerTest : public ::testing::Test {
 protected:
  // Also called from inside the tests to start a case afresh. The umask fixes the modes of created
  // files whatever the caller's shell uses: 0666 becomes 0644 and 0777 becomes 0755, which the
  // snapshots show in decimal as 420 and 493.
  void SetUp() override {
    ::umask(022);
    auto dir = WorkDir::create("qos-install-test-");
    ASSERT_TRUE(dir.ok()) << dir.error().message;
    // Replacing the optional destroys the previous case's working directory first, so paths taken
    // from it before this point are stale.
    sandbox_.emplace(std::move(dir).value());
    temp_ = sandbox_->path() / "tmp";
    apps_ = sandbox_->path() / "apps";
    bundle_ = apps_ / "Quintara OS";
    fs::create_directories(temp_);
    fs::create_directories(bundle_ / "icons");
    testing::write_text(bundle_ / "quintara-os", fake_executable("0.5.0"));
    // Gives the old program mode 0744 where the new one has 0755. Since a snapshot includes modes,
    // a tree put back with the wrong bits does not pass for the old one.
    fs::permissions(bundle_ / "quintara-os",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    testing::write_text(bundle_ / "icons" / "old.png", "old icon");
    // Lists all that the directory holds apart from the manifest itself. An entry left out here
    // would make the installer refuse to replace the bundle, and the tests of later steps would
    // stop too early.
    testing::write_text(bundle_ / std::string(kAppManifestName),
                        manifest_listing({"icons/", "icons/old.png", "quintara-os"}));
    // Taken once the tree is finished, and the measure for "nothing changed" in the tests of
    // failures.
    old_tree_ = snapshot(bundle_);
    package_ = new_package();
    // A new system brings an empty log, zero counts and no failures. It comes last because it
    // needs this sandbox's paths.
    system_.emplace(temp_, bundle_);
  }

  // The version must equal the marker in the package's program, or the package is refused. Tests
  // that need a signature, a downgrade, a kept application or a short lock wait set those on their
  // own copy.
  InstallTarget target() const {
    return {.bundle = bundle_, .executable = "quintara-os", .version = "0.5.1"};
  }

  Tree new_tree() const {
    // A value is the kind, the permission bits in decimal and, for a file, its content: 493 is
    // 0755 and 420 is 0644. The manifest entries stand here in another order than new_package()
    // adds them, so the comparison relies on manifest_listing giving the same text for both.
    return {{"icons", "dir 493"},
            {"icons/new.png", "file 420 new icon"},
            {"quintara-os", snapshot_of_executable("0.5.1")},
            {std::string(kAppManifestName),
             "file 420 " + manifest_listing({"icons/", "icons/new.png", "quintara-os"})}};
  }

  // Writes a program with the same content and mode and takes a snapshot of it, so the expected
  // text follows the snapshot format by itself.
  static std::string snapshot_of_executable(std::string_view version) {
    WorkDir scratch = std::move(WorkDir::create("qos-exe-").value());
    testing::write_text(scratch.path() / "x", fake_executable(version));
    fs::permissions(scratch.path() / "x", fs::perms(0755));
    // The return type is a value, so the text is copied out before the temporary map goes away.
    return snapshot(scratch.path())["x"];
  }

  // No working directory left anywhere an installation makes them; beside
  // the application only its install lock may stay.
  void expect_no_work_dirs() {
    // The bundle lies in apps_, so in temp_ a single entry of any name is already a failure.
    for (const fs::path& place : {apps_, temp_}) {
      for (const auto& entry : fs::directory_iterator(place)) {
        if (place == apps_ && entry.path().filename() == kInstallLockName) continue;
        EXPECT_EQ(entry.path(), bundle_) << "left behind: " << entry.path();
      }
    }
  }

  // The same, where a restore has left the refused version's record.
  void expect_no_work_dirs_but_the_record() {
    // Looks beside the application and not in the temporary directory. The lock and the record are
    // accepted if present but not required.
    for (const auto& entry : fs::directory_iterator(apps_)) {
      const fs::path name = entry.path().filename();
      if (name == kInstallLockName || name == kRefusedVersionName) continue;
      EXPECT_EQ(entry.path(), bundle_) << "left behind: " << entry.path();
    }
  }

  // The touch follows the replacement, so its absence from the log is a second sign, besides the
  // snapshot, that an installation stopped before its end.
  bool touched() const {
    return std::find(system_->steps.begin(), system_->steps.end(), "touch bundle") !=
           system_->steps.end();
  }

  // Owns the directory that the paths below point into. It is optional because SetUp() creates it
  // and replaces it for each case of a table.
  std::optional<WorkDir> sandbox_;
  fs::path temp_;
  fs::path apps_;
  fs::path bundle_;
  Tree old_tree_;
  std::string package_;
  // Tests that need other behaviour leave this one unused and build their own system from temp_
  // and bundle_.
  std::optional<ScriptedSystem> system_;
};

// Pins the whole order of a plain installation. The lock comes before the first directory is made,
// the checks and the flush come before the exchange, and the touch comes last, so a failure up to
// the exchange meets an untouched bundle.
TEST_F(BundleInstallerTest, ExchangesTheApplicationBesideItAndCleansUp) {
  // The null runner means there is nobody to ask for higher rights, so a success here is this
  // process's own work.
  auto result = install_package(package_, target(), nullptr, *system_);

  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(snapshot(bundle_), new_tree());
  expect_no_work_dirs();
  EXPECT_EQ(system_->steps, (std::vector<std::string>{"@locked", "mkdir beside quintara-update-",
                                                      "extract", "@extracted", "@checked", "flush",
                                                      "@flushed", "exchange new <-> bundle",
                                                      "@exchanged", "touch bundle", "@touched"}));
}

TEST_F(BundleInstallerTest, TouchesTheBundleForReal) {
  // The archive dates the bundle in 2001; the touch brings it to now.
  InstallSystem real;
  auto result = install_package(package_, target(), nullptr, real);
  ASSERT_TRUE(result.ok()) << result.error().message;
  struct stat st {};
  ASSERT_EQ(::stat(bundle_.c_str(), &st), 0);
  // Ten minutes of slack allow for a slow run or a coarse clock, while a date from 2001 still
  // falls far outside.
  EXPECT_GT(st.st_mtime, std::time(nullptr) - 600);
  EXPECT_EQ(snapshot(bundle_), new_tree());
}

struct RefusalCase {
  const char* name;
  // May be empty, and the installed directory then stays as SetUp() made it.
  std::function<void(const fs::path& bundle)> prepare;  // changes the installed directory
  std::string package;
  // May contain `{bundle}`, which the test replaces with the path of the current sandbox, as that
  // path is not known when the table is built.
  std::string error;  // the error starts with this
};

TEST_F(BundleInstallerTest, RefusesWhatIsNotProvenToBeTheApplicationAndChangesNothing) {
  // A program that passes each check on the executable, used where something else about the
  // package must cause the refusal: its mode, its being a link, or the manifest.
  const std::string exe = fake_executable("0.5.1");
  // The first five cases spoil the installed directory and use a good package; the others leave
  // the directory alone and spoil the package. The expected text then shows which check stopped
  // the installation.
  const RefusalCase cases[] = {
      {"a file the manifest does not list",
       [](const fs::path& b) { testing::write_text(b / "notes.txt", "mine"); }, new_package(),
       "Refusing to replace `{bundle}`: it holds `notes.txt`, which"},
      {"a directory the manifest does not list",
       [](const fs::path& b) { fs::create_directory(b / "docs"); }, new_package(),
       "Refusing to replace `{bundle}`: it holds `docs/`, which"},
      {"no manifest (a shared directory such as ~/bin)",
       [](const fs::path& b) { fs::remove(b / std::string(kAppManifestName)); }, new_package(),
       "Refusing to replace `{bundle}`: it holds no application manifest"},
      {"a manifest that is not one",
       [](const fs::path& b) {
         testing::write_text(b / std::string(kAppManifestName), "quintara-os\n");
       },
       new_package(), "Refusing to replace `{bundle}`: its application manifest is not one"},
      {"a manifest that is a link",
       [](const fs::path& b) {
         // The real manifest is moved out and linked back, so reading through the link would find
         // valid content. The refusal therefore has to come from the link itself. The moved file
         // lies beside the application, which is why the check for leftovers accepts "elsewhere".
         fs::rename(b / std::string(kAppManifestName), b.parent_path() / "elsewhere");
         fs::create_symlink(b.parent_path() / "elsewhere", b / std::string(kAppManifestName));
       },
       new_package(), "Refusing to replace `{bundle}`: it holds no application manifest"},
      {"a package without the executable", nullptr,
       PackageBuilder().file("README", "hello").build(),
       "The package holds no executable `quintara-os`"},
      {"an executable that is a script", nullptr,
       PackageBuilder().executable("#!/bin/sh\necho hi\n").build(),
       "The package's `quintara-os` is not a program for this machine"},
      {"an executable of another machine", nullptr,
       PackageBuilder().executable(fake_executable("0.5.1", testing::kOtherMachine)).build(),
       "The package's `quintara-os` is not a program for this machine"},
      {"an executable without the execute bit", nullptr,
       PackageBuilder().executable(exe, 0644).build(),
       "The package holds no executable `quintara-os`"},
      {"an executable that is a link", nullptr,
       PackageBuilder().file("real", exe).symlink("quintara-os", "real").build(),
       "The package holds no executable `quintara-os`"},
      {"an executable of another version", nullptr,
       PackageBuilder().executable(fake_executable("0.5.2")).build(),
       "The package holds version 0.5.2 where the update announced 0.5.1"},
      {"an executable of an older version", nullptr,
       PackageBuilder().executable(fake_executable("0.5.0")).build(),
       "The package holds version 0.5.0 where the update announced 0.5.1"},
      {"an executable without a version marker", nullptr,
       PackageBuilder().executable(fake_executable("")).build(),
       "The package's `quintara-os` carries no version marker"},
      {"a package without a manifest", nullptr, PackageBuilder().executable(exe).build(false),
       "The package is not a complete application: "},
      {"a package with a file its manifest does not list", nullptr,
       PackageBuilder().executable(exe).file("extra", "x", false).build(),
       "The package is not a complete application: "},
      {"a hostile archive", nullptr,
       ArchiveBuilder().dir("Quintara OS/").file("Quintara OS/../../escape", "x").build(),
       "Refused to extract the archive member"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.prepare) c.prepare(bundle_);
    // Taken after `prepare`, because old_tree_ knows nothing of the changes made there, and those
    // must survive the refusal too.
    const Tree before = snapshot(bundle_);

    auto result = install_package(c.package, target(), nullptr, *system_);

    ASSERT_FALSE(result.ok());
    std::string error = c.error;
    // The placeholder is eight characters long. Errors about the package do not contain it and are
    // compared as they stand.
    if (size_t at = error.find("{bundle}"); at != std::string::npos)
      error.replace(at, 8, bundle_.native());
    EXPECT_TRUE(result.error().message.starts_with(error)) << result.error().message;
    EXPECT_EQ(snapshot(bundle_), before);
    EXPECT_FALSE(touched());
    // Covers a member that climbed as far as the sandbox itself. One that climbed less and landed
    // beside the application is reported by the loop below.
    EXPECT_FALSE(fs::exists(sandbox_->path() / "escape"));
    // A loop of its own instead of expect_no_work_dirs(), which would reject the "elsewhere" file
    // of the linked manifest.
    for (const auto& entry : fs::directory_iterator(apps_)) {
      const std::string name = entry.path().filename();
      EXPECT_TRUE(name == "Quintara OS" || name == "elsewhere" || name == kInstallLockName)
          << "left behind: " << name;
    }
    EXPECT_TRUE(fs::is_empty(temp_));
  }
}

struct FailureCase {
  const char* name;
  // Several failures may be needed to reach a late step: the renames run only once the exchange
  // has been turned down as unsupported.
  std::vector<std::pair<std::string, std::errc>> failures;
  // What the caller must be told. In the cases with two failures it is the second one, because the
  // refused exchange merely changed the method.
  std::errc error;
};

TEST_F(BundleInstallerTest, EveryFailingStepLeavesTheOldApplicationInPlace) {
  // The exchange's error decides what follows. `invalid_argument` leads on to the two renames,
  // whereas `device_or_resource_busy` ends the installation at once. The last case also needs the
  // way back: the application has already been moved aside and must return before the error is
  // reported.
  const FailureCase cases[] = {
      {"working directory",
       {{"mkdir beside quintara-update-", std::errc::no_space_on_device}},
       std::errc::no_space_on_device},
      {"extraction", {{"extract", std::errc::io_error}}, std::errc::io_error},
      {"flush", {{"flush", std::errc::io_error}}, std::errc::io_error},
      {"exchange",
       {{"exchange new <-> bundle", std::errc::device_or_resource_busy}},
       std::errc::device_or_resource_busy},
      {"backup directory of the two renames",
       {{"exchange new <-> bundle", std::errc::invalid_argument},
        {"mkdir beside quintara-backup-", std::errc::no_space_on_device}},
       std::errc::no_space_on_device},
      {"moving the application aside",
       {{"exchange new <-> bundle", std::errc::invalid_argument},
        {"rename bundle -> saved", std::errc::io_error}},
       std::errc::io_error},
      {"putting the new application in place",
       {{"exchange new <-> bundle", std::errc::invalid_argument},
        {"rename new -> bundle", std::errc::io_error}},
       std::errc::io_error},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (const auto& [step, error] : c.failures) system_->fail(step, error);

    auto result = install_package(package_, target(), nullptr, *system_);

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, std::make_error_code(c.error).message());
    EXPECT_EQ(snapshot(bundle_), old_tree_);
    expect_no_work_dirs();
    EXPECT_FALSE(touched());
  }
}

// Both errors are taken to mean that the system or filesystem has no exchange, so the outcome must
// equal that of a normal installation.
TEST_F(BundleInstallerTest, WithoutTheExchangeTwoRenamesDoTheJob) {
  for (std::errc unsupported : {std::errc::invalid_argument, std::errc::function_not_supported}) {
    SetUp();
    system_->fail("exchange new <-> bundle", unsupported);

    auto result = install_package(package_, target(), nullptr, *system_);

    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(snapshot(bundle_), new_tree());
    expect_no_work_dirs();
    // Seven entries, from making the backup directory to the last mark. The earlier steps match
    // the plain installation up to the refused exchange and are left out here.
    EXPECT_EQ(std::vector<std::string>(system_->steps.end() - 7, system_->steps.end()),
              (std::vector<std::string>{"mkdir beside quintara-backup-", "rename bundle -> saved",
                                        "@moved-aside", "rename new -> bundle", "@moved-in",
                                        "touch bundle", "@touched"}));
  }
}

TEST_F(BundleInstallerTest, BackupIsKeptWhenTheOldApplicationCannotBeRestored) {
  // The three failures act in turn: the exchange is unavailable, so the old tree moves to the
  // backup; the new tree then fails to move in; and the move back fails as well. Cleaning up the
  // backup directory as usual would now destroy the application.
  system_->fail("exchange new <-> bundle", std::errc::invalid_argument);
  system_->fail("rename new -> bundle", std::errc::io_error);
  system_->fail("rename saved -> bundle", std::errc::io_error);

  auto result = install_package(package_, target(), nullptr, *system_);

  ASSERT_FALSE(result.ok());
  // The only copy of the old application stays in the backup directory.
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(apps_)) {
    if (entry.path() != bundle_ && entry.path().filename() != kInstallLockName)
      kept.push_back(entry.path());
  }
  // Must end the test on failure, since the lines below read the first element.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].filename().native().starts_with(kBackupDirPrefix));
  EXPECT_EQ(snapshot(kept[0] / "current_app"), old_tree_);
}

// The administrator's side as the user's process sees it: each call noted,
// its input read back through the installer's own reader.
struct RecordingRunner {
  std::vector<ElevatedCall> calls;
  std::vector<RootInstallRequest> requests;
  // The answer the runner gives: true for an operation carried out, false for one that was refused
  // or cancelled.
  bool report = true;
  // The lambda keeps a pointer to this object, so the recorder has to outlive each copy of the
  // runner, including one stored with a kept application for a later restore.
  PrivilegedRunner runner() {
    return [this](const ElevatedCall& call) {
      calls.push_back(call);
      // A restore carries no input, so there is nothing to parse, and it adds to `calls` but not
      // to `requests`.
      if (call.operation == "restore") return report;
      int fds[2];
      EXPECT_EQ(::pipe(fds), 0);
      // Writing needs a thread of its own because a pipe holds a limited amount: a larger package
      // would block the write until somebody reads, and the reader is this same function. Closing
      // the write end afterwards gives the reader its end of input.
      std::thread writer([&] {
        std::string_view rest = call.input;
        // A write may take fewer bytes than offered, so the accepted part is dropped and the rest
        // tried again: of 100000 bytes with 65536 taken, 34464 remain.
        while (!rest.empty()) {
          ssize_t n = ::write(fds[1], rest.data(), rest.size());
          if (n <= 0) break;
          rest.remove_prefix(static_cast<size_t>(n));
        }
        ::close(fds[1]);
      });
      auto request = read_root_install_request(fds[0], 1 << 20);
      // Joined before the read end is closed, as a write to a pipe without a reader raises SIGPIPE
      // and would end the test program.
      writer.join();
      ::close(fds[0]);
      EXPECT_TRUE(request.ok()) << request.error().message;
      if (request) requests.push_back(*request);
      return report;
    };
  }
};

// Missing rights can show up before unpacking or not until the exchange. Both must end in the same
// single request, with the whole package passed on and this process's own working directories
// removed.
TEST_F(BundleInstallerTest, WhereTheUserMayNotWriteTheAdministratorsInstallerGetsThePackage) {
  struct Case {
    const char* name;
    std::pair<std::string, std::errc> denied;
    // Selects the operation name: the administrator's side is asked for "downgrade" instead of
    // "install", so going back to an older version is an explicit request.
    bool downgrade;
  } cases[] = {
      {"parent not writable",
       {"mkdir beside quintara-update-", std::errc::permission_denied},
       false},
      {"parent on a read-only filesystem",
       {"mkdir beside quintara-update-", std::errc::read_only_file_system},
       false},
      {"application directory not movable",
       {"exchange new <-> bundle", std::errc::operation_not_permitted},
       false},
      {"an older version the page asked for",
       {"exchange new <-> bundle", std::errc::permission_denied},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    system_->fail(c.denied.first, c.denied.second);
    RecordingRunner admin;
    InstallTarget t = target();
    // The test merely checks that the text arrives unchanged in the request.
    t.signature = "c2lnbmF0dXJl";
    t.downgrade = c.downgrade;

    auto result = install_package(package_, t, admin.runner(), *system_);

    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_EQ(admin.calls.size(), 1u);
    // The program that runs with higher rights comes from the installed bundle, not from the
    // package just unpacked.
    EXPECT_EQ(admin.calls[0].program, bundle_ / "quintara-os-update");
    EXPECT_EQ(admin.calls[0].operation, c.downgrade ? "downgrade" : "install");
    ASSERT_EQ(admin.requests.size(), 1u);
    EXPECT_EQ(admin.requests[0].version, "0.5.1");
    EXPECT_EQ(admin.requests[0].signature, "c2lnbmF0dXJl");
    // Compared inside EXPECT_TRUE, so a mismatch does not print two whole archives.
    EXPECT_TRUE(admin.requests[0].package == package_);
    // This process changed nothing: the installer does it all again as root.
    EXPECT_EQ(snapshot(bundle_), old_tree_);
    expect_no_work_dirs();
    // Looked for anywhere in the log, because the steps before it depend on which operation was
    // denied.
    EXPECT_NE(std::find(system_->steps.begin(), system_->steps.end(), "@elevated"),
              system_->steps.end());
    EXPECT_EQ(system_->steps.back(), "@touched");
  }
}

// A machine whose loader lacks a library the new executable needs.
class LackingLibrarySystem : public ScriptedSystem {
 public:
  using ScriptedSystem::ScriptedSystem;
  // Fails for whatever tree it is given, and logs the file checked and the program name passed, so
  // a test can see whether and when the check ran.
  Result<void> check_libraries(const fs::path& executable, std::string_view program) override {
    steps.push_back("libraries " + executable.filename().native() + " as " + std::string(program));
    return make_error(kLacking);
  }
  static constexpr const char* kLacking =
      "The package's `quintara-os` needs the library `libqos-absent.so.1`, which this machine "
      "lacks";
};

// A working runner is supplied on purpose: a missing library is no question of rights, so the
// administrator must not be asked.
TEST_F(BundleInstallerTest, ALibraryTheMachineLacksRefusesTheTreeBeforeAnythingIsExchanged) {
  LackingLibrarySystem system(temp_, bundle_);
  RecordingRunner admin;

  auto result = install_package(package_, target(), admin.runner(), system);

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, LackingLibrarySystem::kLacking);
  EXPECT_EQ(snapshot(bundle_), old_tree_);
  expect_no_work_dirs();
  EXPECT_TRUE(admin.calls.empty());
  const auto& steps = system.steps;
  const auto checked =
      std::find(steps.begin(), steps.end(), "libraries quintara-os as quintara-os");
  ASSERT_NE(checked, steps.end());
  // Also fails if "@extracted" was not logged at all, since the search then returns the end, which
  // does not come before `checked`.
  EXPECT_LT(std::find(steps.begin(), steps.end(), "@extracted"), checked);
  // The check is the last entry in the log, so neither the flush nor the exchange was tried after
  // it.
  EXPECT_EQ(checked + 1, steps.end());

  // A tree unpacked in the temporary directory is left to the
  // administrator's installer, which checks it beside the application.
  SetUp();
  // Built after SetUp(), because the first system still holds the paths of the sandbox that has
  // just been replaced.
  LackingLibrarySystem elevating(temp_, bundle_);
  elevating.fail("mkdir beside quintara-update-", std::errc::permission_denied);
  RecordingRunner root;
  ASSERT_TRUE(install_package(package_, target(), root.runner(), elevating).ok());
  EXPECT_EQ(root.calls.size(), 1u);
  // This process hands its tree over without the check, which is why the installation succeeds
  // although this system would have refused it.
  for (const std::string& step : elevating.steps) EXPECT_FALSE(step.starts_with("libraries"));
}

// Uses errors that lead to the administrator in the test above, with may_elevate false as the
// difference. The caller then gets the text of the original error and not the general placement
// text.
TEST_F(BundleInstallerTest, ATreeTheCallerOwnsOrCanWriteIsNeverHandedToRoot) {
  for (const auto& [step, error] : std::vector<std::pair<std::string, std::errc>>{
           {"mkdir beside quintara-update-", std::errc::permission_denied},
           {"exchange new <-> bundle", std::errc::permission_denied},
           {"exchange new <-> bundle", std::errc::read_only_file_system}}) {
    SCOPED_TRACE(step);
    SetUp();
    system_->fail(step, error);
    system_->may_elevate = false;
    RecordingRunner admin;

    auto result = install_package(package_, target(), admin.runner(), *system_);

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, std::make_error_code(error).message());
    EXPECT_TRUE(admin.calls.empty());
    EXPECT_EQ(snapshot(bundle_), old_tree_);
    expect_no_work_dirs();
  }
}

// Having nobody to ask and being turned down must look the same to the caller: one fixed text, the
// old tree in place and no leftovers.
TEST_F(BundleInstallerTest, RefusedAdministratorEndsWithThePlacementText) {
  struct Case {
    const char* name;
    bool has_runner;
  } cases[] = {
      {"no way to ask", false},
      {"cancelled dialog or refused installation", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    system_->fail("mkdir beside quintara-update-", std::errc::permission_denied);
    // Two empty lists and `report` false: the runner reads the request correctly and then answers
    // no.
    RecordingRunner admin{{}, {}, false};

    auto result =
        install_package(package_, target(), c.has_runner ? admin.runner() : nullptr, *system_);

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "Failed to move the new app into place");
    EXPECT_EQ(snapshot(bundle_), old_tree_);
    expect_no_work_dirs();
  }
}

TEST_F(BundleInstallerTest, APackageThisProcessRefusesNeverReachesTheAdministrator) {
  // The failure moves the unpacking to the temporary directory. The package must still be checked
  // there, before higher rights are asked for.
  system_->fail("mkdir beside quintara-update-", std::errc::permission_denied);
  RecordingRunner admin;
  const std::string no_executable = PackageBuilder().file("README", "nada").build();

  auto result = install_package(no_executable, target(), admin.runner(), *system_);

  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(admin.calls.empty());
  EXPECT_EQ(snapshot(bundle_), old_tree_);
}

// The second of the two renames fails for real (its source is gone): the
// real rename that follows must put the old application back.
class VanishingTreeSystem : public ScriptedSystem {
 public:
  using ScriptedSystem::ScriptedSystem;
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    // Matches the unpacked tree on its way into place. The saved tree is called "current_app", so
    // the rename that brings it back passes through undisturbed.
    if (from.filename() == "app" &&
        !from.parent_path().filename().native().starts_with(kBackupDirPrefix)) {
      // Two levels up from the tree is the directory that holds the working directory. The tree is
      // moved there instead of being deleted, and the path is noted for the clean-up.
      gone = from.parent_path().parent_path() / "vanished";
      fs::rename(from, gone);
    }
    // Forwarded so that the step is logged and the system itself reports the missing source,
    // unlike a scripted error, which skips the rename.
    return ScriptedSystem::rename(from, to);
  }
  fs::path gone;
};

TEST_F(BundleInstallerTest, TheTwoRenamesPutTheOldApplicationBackWhenTheSecondReallyFails) {
  VanishingTreeSystem system(temp_, bundle_);
  system.fail("exchange new <-> bundle", std::errc::invalid_argument);

  auto result = install_package(package_, target(), nullptr, system);

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message,
            std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_EQ(snapshot(bundle_), old_tree_);
  // Shows that the old application had really been moved away. Without this mark, an unchanged
  // bundle could also mean that the installation had stopped earlier.
  EXPECT_NE(std::find(system.steps.begin(), system.steps.end(), "@moved-aside"),
            system.steps.end());
  // Guards the removal below against an empty path. The displaced tree has to go because
  // expect_no_work_dirs() would take it for a leftover.
  ASSERT_FALSE(system.gone.empty());
  fs::remove_all(system.gone);
  expect_no_work_dirs();
}

// Systems whose extraction takes a while and notes any overlap, through a
// file, so overlaps between processes show as well.
class SlowSystem : public ScriptedSystem {
 public:
  SlowSystem(fs::path temp, fs::path bundle, fs::path busy)
      : ScriptedSystem(std::move(temp), std::move(bundle)), busy_(std::move(busy)) {}
  Result<void> extract(std::string_view package, const fs::path& into) override {
    // O_EXCL makes creation succeed for one caller at a time, in whichever thread or process. A
    // failure means somebody else is inside the same stretch of code.
    int fd = ::open(busy_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    // The overlap is recorded as a file because a variable set in a forked child would not be seen
    // by the parent.
    if (fd < 0) testing::write_text(busy_.native() + ".overlap", "x");
    // Holds the busy file long enough for installations started together to meet if the lock did
    // not keep them apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    if (fd >= 0) {
      ::close(fd);
      // Done by the one that created the file; an intruder leaves it alone so that the rightful
      // holder's mark stays.
      fs::remove(busy_);
    }
    return ScriptedSystem::extract(package, into);
  }

 private:
  fs::path busy_;
};

TEST_F(BundleInstallerTest, InstallationsRunOneAtATimeAcrossThreadsAndProcesses) {
  const fs::path busy = sandbox_->path() / "busy";
  std::string other =
      PackageBuilder().executable(fake_executable("0.5.1")).file("other", "x").build();
  Tree other_tree{
      {"other", "file 420 x"},
      {"quintara-os", snapshot_of_executable("0.5.1")},
      {std::string(kAppManifestName), "file 420 " + manifest_listing({"other", "quintara-os"})}};

  // Another process installs at the same time as two threads here.
  pid_t child = ::fork();
  // The fork happens before the two threads start, so the child does not copy a process in which
  // another thread may be holding a lock.
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child works on its own copy of memory, so its exit status is all it reports. It leaves
    // through _exit, which skips the destructors and exit handlers that would otherwise clean up
    // the sandbox the parent still uses.
    SlowSystem system(temp_, bundle_, busy);
    ::_exit(install_package(other, target(), nullptr, system).ok() ? 0 : 1);
  }
  SlowSystem first(temp_, bundle_, busy);
  SlowSystem second(temp_, bundle_, busy);
  std::optional<Result<void>> a;
  std::optional<Result<void>> b;
  std::thread ta([&] { a.emplace(install_package(package_, target(), nullptr, first)); });
  std::thread tb([&] { b.emplace(install_package(other, target(), nullptr, second)); });
  // Both results are written by the threads and may be read only after the joins.
  ta.join();
  tb.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  ASSERT_TRUE(a->ok()) << a->error().message;
  ASSERT_TRUE(b->ok()) << b->error().message;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(busy.native() + ".overlap"));
  // The order of the three is open, so the bundle may hold either package, but it must be one of
  // them whole and not a mixture.
  Tree result = snapshot(bundle_);
  EXPECT_TRUE(result == new_tree() || result == other_tree);
  expect_no_work_dirs();
}

// An installation that waits past its deadline for another one changes
// nothing and ends with the placement text.
TEST_F(BundleInstallerTest, AnotherInstallationHeldPastTheDeadlineFailsThisOne) {
  auto lock = open_install_lock_file(apps_);
  ASSERT_TRUE(lock.ok()) << lock.error().message;
  // One pipe carries "the lock is held" from the child, the other "you may end" to it, so the test
  // does not depend on timing.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    char byte = 0;
    // A flock lock belongs to the open file, which the child shares through the inherited
    // descriptor. When the parent closes its own copy, the lock lives on in the child until it
    // exits. The installer opens the lock file anew and therefore has to wait.
    const bool held = ::flock(*lock, LOCK_EX) == 0;
    (void)!::write(ready[1], held ? "1" : "0", 1);
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  ::close(*lock);
  char held = 0;
  // Blocks until the child has reported, so the installation below cannot get to the lock first.
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, '1');
  InstallTarget waiting = target();
  // Sets a short deadline, so the refused attempt costs the test about 300 milliseconds.
  waiting.lock_wait = std::chrono::milliseconds(300);

  auto result = install_package(package_, waiting, nullptr, *system_);

  (void)!::write(release[1], "x", 1);
  int status = 0;
  ::waitpid(holder, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, kPlacementFailed);
  EXPECT_EQ(snapshot(bundle_), old_tree_);
  // Not even "@locked" may appear, so the wait comes ahead of each logged step.
  EXPECT_EQ(system_->steps, std::vector<std::string>{}) << "a step was taken without the lock";
  expect_no_work_dirs();

  // Once the other one is done, the same installation goes through.
  auto again = install_package(package_, waiting, nullptr, *system_);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(snapshot(bundle_), new_tree());
}

// The leftovers of installations that were killed, and things that only
// look like them.
class StaleWorkDirs : public BundleInstallerTest {
 protected:
  void TearDown() override {
    if (held_ >= 0) ::close(held_);
  }
  // Descriptor of a marker locked by a test, or -1 for none. As a member it is closed by
  // TearDown() even when a failed assertion leaves the test early.
  int held_ = -1;

  // A working directory as a killed installation leaves it: marked, unlocked.
  fs::path leftover(const fs::path& place, std::string_view prefix) {
    // Made by the same class the installer uses, so the marker is genuine. keep() makes the
    // directory outlive the object, whose end also ends its hold on the marker.
    auto made = WorkDir::create_in(place, prefix);
    fs::path path = made->path();
    made->keep();
    return path;
  }
};

// Sets two real leftovers among seven paths that each fail one condition, so a sweep that dropped
// a single condition would delete something it must keep.
TEST_F(StaleWorkDirs, RemovesOnlyMarkedDirectoriesNobodyHolds) {
  const fs::path beside = leftover(apps_, kExtractionDirPrefix);
  fs::create_directories(beside / "app" / "sub");
  fs::permissions(beside / "app" / "sub", fs::perms::owner_read | fs::perms::owner_exec);
  const fs::path in_temp = leftover(temp_, kBackupDirPrefix);
  testing::write_text(in_temp / "current_app", "old");  // the application is in place: not needed
  // The object stays alive through the sweep and keeps its directory held, which is the sole
  // difference from `beside`.
  auto live = WorkDir::create_in(apps_, kExtractionDirPrefix);  // an installation still running
  ASSERT_TRUE(live.ok());
  // The name has the right form, but no marker says that an installation made it.
  const fs::path unmarked = apps_ / "quintara-update-abc123";
  fs::create_directory(unmarked);
  const fs::path other_name = leftover(apps_, "quintara-other-");
  // Seven characters follow the prefix where a real name has six. It is made under another prefix
  // and then renamed, so it has a marker and the name alone decides.
  const fs::path long_name = apps_ / "quintara-update-abc1234";
  fs::rename(leftover(apps_, "x-"), long_name);
  // The link has a fitting name and leads to a marked directory. Following it would remove
  // something outside the two places that are swept.
  const fs::path link = apps_ / "quintara-backup-link00";
  const fs::path link_target = leftover(sandbox_->path(), "target-");
  fs::create_directory_symlink(link_target, link);
  // A real directory whose marker is a link to a genuine one. A link must not count as the marker.
  const fs::path marker_link = apps_ / "quintara-backup-mlink0";
  fs::create_directory(marker_link);
  fs::create_symlink(link_target / std::string(kWorkDirMarkerName),
                     marker_link / std::string(kWorkDirMarkerName));

  remove_stale_work_dirs(bundle_, temp_);

  EXPECT_FALSE(fs::exists(beside));
  EXPECT_FALSE(fs::exists(in_temp));
  // symlink_status does not follow links, so for `link` this asks about the link itself and not
  // its target.
  for (const fs::path& kept :
       {live->path(), unmarked, other_name, long_name, link, link_target, marker_link})
    EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
  EXPECT_EQ(snapshot(bundle_), old_tree_);
}

TEST_F(StaleWorkDirs, PutsBackABackupThatIsTheOnlyCopy) {
  const fs::path backup = leftover(apps_, kBackupDirPrefix);
  // The state after a kill between the two renames: the bundle's path is empty and the backup
  // holds the application. The sweep has to move it back before it may remove the directory.
  fs::rename(bundle_, backup / "current_app");

  remove_stale_work_dirs(bundle_, temp_);

  EXPECT_EQ(snapshot(bundle_), old_tree_);
  EXPECT_FALSE(fs::exists(backup));
}

TEST_F(StaleWorkDirs, KeepsABackupWhileTheApplicationPathHoldsNoApplication) {
  const fs::path backup = leftover(apps_, kBackupDirPrefix);
  fs::rename(bundle_, backup / "current_app");
  // Something now occupies the path but has no manifest. The sweep may neither overwrite it nor
  // treat it as an installed application, so the backup remains.
  fs::create_directory(bundle_);
  testing::write_text(bundle_ / "half", "x");

  remove_stale_work_dirs(bundle_, temp_);

  EXPECT_EQ(snapshot(backup / "current_app"), old_tree_);
}

// A kept application nobody holds (root's, while the user's shell watches)
// stays as long as a restore may still want it, and goes after.
TEST_F(StaleWorkDirs, AKeptApplicationStaysWithinTheRestoreWindow) {
  const fs::path kept = leftover(apps_, kPreviousDirPrefix);
  // A copy leaves the application whole in its place, so nothing but the age of the kept tree can
  // speak for keeping it.
  fs::copy(bundle_, kept / "app", fs::copy_options::recursive);

  remove_stale_work_dirs(bundle_, temp_, {.kept = kRestoreWindow});
  EXPECT_EQ(snapshot(kept / "app"), old_tree_);

  // A window of zero makes the same directory old enough at once, so the test need not wait or
  // change timestamps.
  remove_stale_work_dirs(bundle_, temp_, {.kept = std::chrono::seconds(0)});
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_EQ(snapshot(bundle_), old_tree_);
}

// What a kill leaves under the making-name: an empty directory, or one
// with its marker. It goes once older than the window and held by nobody;
// nothing else under that name is touched.
TEST_F(StaleWorkDirs, MakingNameLeftoversGoOnceTheirMakerMustBeGone) {
  const fs::path marker_name = std::string(kWorkDirMarkerName);
  const struct {
    const char* name;
    std::function<void(const fs::path& dir)> arrange;
    bool removed;
  } cases[] = {
      {"empty: killed before its marker", [](const fs::path&) {}, true},
      {"marked, with content: killed while removed",
       [&](const fs::path& dir) {
         // An empty file of the right name is enough for a marker: the sweep goes by its presence
         // and its lock, not by content.
         testing::write_text(dir / marker_name, "");
         fs::create_directories(dir / "app" / "sub");
         testing::write_text(dir / "app" / "sub" / "file", "x");
       },
       true},
      {"marked and held",
       [&](const fs::path& dir) {
         testing::write_text(dir / marker_name, "");
         held_ = ::open((dir / marker_name).c_str(), O_RDONLY | O_CLOEXEC);
         // The sweep opens the marker separately, so this lock conflicts with its own attempt even
         // though both run in the same process.
         ASSERT_EQ(::flock(held_, LOCK_EX | LOCK_NB), 0);
       },
       false},
      {"content without a marker",
       [](const fs::path& dir) { testing::write_text(dir / "someone-elses", "x"); }, false},
      {"another user's, empty",
       [](const fs::path& dir) { ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same name serves each case, which is why the directory is removed at the end of the loop
    // whether the sweep left it or not.
    const fs::path dir = apps_ / (std::string(kMakingDirPrefix) + "Ab12Cd");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    c.arrange(dir);

    // The default window protects all the cases here, even those that may go later, because a
    // maker could still be between creating the directory and marking it.
    remove_stale_work_dirs(bundle_, temp_);
    EXPECT_TRUE(fs::exists(dir)) << "younger than a minute";
    // With the age condition out of the way, owner, content, marker and lock decide alone.
    remove_stale_work_dirs(bundle_, temp_, {.making = std::chrono::seconds(0)});
    EXPECT_EQ(fs::exists(dir), !c.removed);

    if (held_ >= 0) ::close(held_);
    held_ = -1;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  EXPECT_EQ(snapshot(bundle_), old_tree_);
}

// A FIFO planted as a working directory's marker is neither waited on nor
// taken for the marker.
TEST_F(StaleWorkDirs, AFifoForAMarkerHoldsNoSweepBack) {
  // Both prefixes are tried because finished and half-made directories follow different rules, and
  // a FIFO must stop neither.
  for (std::string_view prefix : {kExtractionDirPrefix, kMakingDirPrefix}) {
    SCOPED_TRACE(prefix);
    const fs::path dir = apps_ / (std::string(prefix) + "Fifo00");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const fs::path fifo = dir / std::string(kWorkDirMarkerName);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // Opening a FIFO for reading normally waits until a writer comes, so a sweep that simply
    // opened the marker would hang. The zero window makes sure age is not what spares the
    // directory.
    EXPECT_TRUE(testing::returns_despite_fifo(fifo, [&] {
      remove_stale_work_dirs(bundle_, temp_, {.making = std::chrono::seconds(0)});
    }));
    EXPECT_TRUE(fs::exists(fs::symlink_status(fifo)));
  }
}

// An installation that keeps the replaced application, and what becomes of
// it once the relaunch has shown whether the new version starts.
class KeptApplication : public BundleInstallerTest {
 protected:
  // The replaced application is held in one place for the whole process. Emptying it here keeps a
  // tree from one test out of the next.
  void TearDown() override { (void)take_previous_app(); }

  InstallTarget keeping() const {
    InstallTarget t = target();
    t.keep_previous = true;
    return t;
  }

  // Failures wanted during the installation must be scripted beforehand. The application is taken
  // out of the shared place, so the caller owns it and has to put it back with hold_previous_app()
  // where later code expects it there.
  std::optional<PreviousApp> install_keeping() {
    auto result = install_package(package_, keeping(), nullptr, *system_);
    EXPECT_TRUE(result.ok()) << result.error().message;
    return take_previous_app();
  }

  std::vector<std::string> last_steps(size_t count) const {
    const auto& steps = system_->steps;
    // The count is limited to the length of the log, so a short log gives a failed comparison
    // instead of an iterator before the beginning.
    return {steps.end() - static_cast<std::ptrdiff_t>(std::min(count, steps.size())), steps.end()};
  }
};

TEST_F(KeptApplication, TheReplacedApplicationStaysBesideItLockedUntilDiscarded) {
  const struct {
    const char* name;
    bool exchange;
    // The same tree is moved from different places. After an exchange the old application lies
    // where the new one was unpacked, hence "rename new -> kept"; after two renames it lies in the
    // backup, hence "rename saved -> kept".
    std::vector<std::string> steps;
  } cases[] = {
      {"exchange",
       true,
       {"exchange new <-> bundle", "@exchanged", "mkdir beside quintara-previous-",
        "rename new -> kept", "@kept", "touch bundle", "@touched"}},
      {"two renames",
       false,
       {"rename new -> bundle", "@moved-in", "mkdir beside quintara-previous-",
        "rename saved -> kept", "@kept", "touch bundle", "@touched"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (!c.exchange) system_->fail("exchange new <-> bundle", std::errc::invalid_argument);

    std::optional<PreviousApp> previous = install_keeping();

    ASSERT_TRUE(previous.has_value());
    EXPECT_EQ(snapshot(bundle_), new_tree());
    EXPECT_EQ(last_steps(c.steps.size()), c.steps);
    EXPECT_EQ(previous->dir().parent_path(), apps_);
    EXPECT_TRUE(previous->dir().filename().native().starts_with(kPreviousDirPrefix));
    EXPECT_EQ(snapshot(previous->tree()), old_tree_);
    EXPECT_EQ(previous->installed_version(), "0.5.1");
    // The new version's start-up sweep runs while the old process waits.
    remove_stale_work_dirs(bundle_, temp_);
    // `previous` still holds its directory, so the sweep has to leave it although no restore
    // window was passed.
    EXPECT_EQ(snapshot(previous->tree()), old_tree_);

    previous->discard();
    previous.reset();
    expect_no_work_dirs();
  }
}

TEST_F(KeptApplication, OnlyTheApplicationThisProcessRunsIsKept) {
  std::optional<PreviousApp> first = install_keeping();
  ASSERT_TRUE(first.has_value());
  // Puts the first kept application back, as install_keeping() had taken it out and the second
  // installation must find it there.
  ASSERT_TRUE(hold_previous_app(std::move(*first)));
  const Tree installed_first = snapshot(bundle_);
  package_ = PackageBuilder().executable(fake_executable("0.5.2")).build();
  InstallTarget second = keeping();
  second.version = "0.5.2";

  ASSERT_TRUE(install_package(package_, second, nullptr, *system_).ok());

  std::optional<PreviousApp> kept = take_previous_app();
  ASSERT_TRUE(kept.has_value());
  // The second installation replaced 0.5.1, but the process still runs 0.5.0, so that is the tree
  // to go back to. Its installed version stays 0.5.1, the one that first took its place.
  EXPECT_EQ(snapshot(kept->tree()), old_tree_);
  EXPECT_EQ(kept->installed_version(), "0.5.1");
  // Confirms that the second installation really changed the bundle, without which the kept tree
  // would prove nothing.
  EXPECT_NE(snapshot(bundle_), installed_first);
  kept->discard();
  kept.reset();
  expect_no_work_dirs();
}

TEST_F(KeptApplication, RestorePutsItBackAndRecordsTheRefusedVersionFirst) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::errc>> failures;
    bool restored;
  } cases[] = {
      {"exchange", {}, true},
      {"two renames", {{"exchange kept <-> bundle", std::errc::invalid_argument}}, true},
      {"the second rename fails",
       {{"exchange kept <-> bundle", std::errc::invalid_argument},
        {"rename kept -> bundle", std::errc::io_error}},
       false},
      {"the exchange fails", {{"exchange kept <-> bundle", std::errc::io_error}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::optional<PreviousApp> previous = install_keeping();
    ASSERT_TRUE(previous.has_value());
    // Scripted after the installation and aimed at steps between "kept" and "bundle", so the
    // set-up above is not affected.
    for (const auto& [step, error] : c.failures) system_->fail(step, error);

    auto restored = restore_previous_directly(*previous, *system_);

    // Checked before looking at the outcome: the record must exist even where the restore fails,
    // or the same version could be offered again.
    EXPECT_EQ(refused_version(bundle_), std::optional<std::string>("0.5.1"));
    if (c.restored) {
      ASSERT_TRUE(restored.ok()) << restored.error().message;
      EXPECT_EQ(snapshot(bundle_), old_tree_);
      EXPECT_FALSE(fs::exists(previous->dir()));
    } else {
      ASSERT_FALSE(restored.ok());
      // Both trees complete, each where it was.
      EXPECT_EQ(snapshot(bundle_), new_tree());
      EXPECT_EQ(snapshot(previous->tree()), old_tree_);
    }
  }
}

// The runner swaps nothing, so the trees prove nothing here and the test looks at the calls. A
// discard must make none, and a restore exactly one, with its result passed through.
TEST_F(KeptApplication, WhereTheAdministratorSwappedOnlyItsInstallerPutsTheOldTreeBack) {
  for (bool report : {true, false}) {
    SCOPED_TRACE(report ? "restore ran" : "restore refused");
    SetUp();
    system_->fail("exchange new <-> bundle", std::errc::operation_not_permitted);
    RecordingRunner admin;

    auto result = install_package(package_, keeping(), admin.runner(), *system_);

    ASSERT_TRUE(result.ok()) << result.error().message;
    std::optional<PreviousApp> previous = take_previous_app();
    ASSERT_TRUE(previous.has_value());
    ASSERT_EQ(admin.calls.size(), 1u);
    EXPECT_EQ(admin.calls[0].operation, "install");
    // Nothing this process may touch: discarding asks nobody for anything.
    previous->discard();
    EXPECT_EQ(admin.calls.size(), 1u);

    // Cleared, and the answer changed, only now: the installation itself needed a yes for there to
    // be something to restore.
    admin.calls.clear();
    admin.report = report;
    const bool restored = previous->restore().ok();
    EXPECT_EQ(restored, report);
    ASSERT_EQ(admin.calls.size(), 1u);
    EXPECT_EQ(admin.calls[0].program, bundle_ / "quintara-os-update");
    EXPECT_EQ(admin.calls[0].operation, "restore");
    EXPECT_TRUE(admin.calls[0].input.empty());
    previous.reset();
  }
}

// Until the child `pid` has ended, unreaped (at most ten seconds).
void wait_until_ended(int pid) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program name stands in parentheses and may contain some itself, so the last one is
    // searched for: in "123 (start) Z 1" the four characters from there are ") Z ", a process that
    // has ended but was not collected. An unreadable file gives an empty line and ends the wait as
    // well.
    const size_t name_end = line.rfind(')');
    if (name_end == std::string::npos || line.compare(name_end, 4, ") Z ") == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST_F(KeptApplication, ANewVersionThatDoesNotStartIsUndoneAndTheOldOneStarted) {
  int up_pid = 0;
  // Lies outside the sandbox, because its path is written into a script before SetUp() replaces
  // the sandbox. The process id keeps parallel runs apart.
  const fs::path go_on = fs::temp_directory_path() / ("qos-go-on-" + std::to_string(::getpid()));
  const struct {
    const char* name;
    // Script placed in the new tree. If empty, none is written, and starting the new version fails
    // for want of a file.
    std::string new_start;
    // Asked with the pid of the started process; true means the new version has announced itself.
    StartSign sign;
    RelaunchOutcome outcome;
  } cases[] = {
      {"exits at once with 1", "#!/bin/sh\nexit 1\n", StartSign{[](int) { return false; }},
       RelaunchOutcome::kRestored},
      {"never takes the name", "#!/bin/sh\nexec sleep 30\n", StartSign{[](int) { return false; }},
       RelaunchOutcome::kRestored},
      {"cannot be started", "", StartSign{[](int) { return false; }}, RelaunchOutcome::kRestored},
      {"takes the name", "#!/bin/sh\nexec sleep 30\n", StartSign{[&up_pid](int pid) {
         up_pid = pid;
         return true;
       }},
       RelaunchOutcome::kUp},
      // The sign is seen only once the new version has failed after it.
      {"takes the name, then ends with 101",
       "#!/bin/sh\nwhile [ ! -e '" + go_on.native() + "' ]; do sleep 0.01; done\nexit 101\n",
       StartSign{[&go_on](int pid) {
         // Creating the file lets the script leave its loop and exit with 101. The sign then
         // answers true for a process that has already ended, so the relaunch must look at the
         // process again before calling it up.
         std::ofstream(go_on) << "go on\n";
         wait_until_ended(pid);
         return true;
       }},
       RelaunchOutcome::kRestored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const fs::path started = sandbox_->path() / "started";
    std::optional<PreviousApp> previous = install_keeping();
    ASSERT_TRUE(previous.has_value());
    // A start script in each tree: the old one tells that it ran.
    testing::write_text(previous->tree() / "start",
                        "#!/bin/sh\necho old > '" + started.native() + "'\n");
    fs::permissions(previous->tree() / "start", fs::perms(0755));
    if (!c.new_start.empty()) {
      testing::write_text(bundle_ / "start", c.new_start);
      fs::permissions(bundle_ / "start", fs::perms(0755));
    }
    // Includes the added script, so it is the right measure where the new version stays.
    const Tree new_with_start = snapshot(bundle_);
    ASSERT_TRUE(hold_previous_app(std::move(*previous)));
    // One path serves both versions: before the restore it names the new tree's script, and
    // afterwards the old one's.
    const ProcessImage image{bundle_ / "start", {}};
    // Without this, a file left by an earlier run would let the script exit before it was asked
    // for its sign.
    fs::remove(go_on);

    // The limit of 500 milliseconds is far below the 30 seconds the script sleeps, so the case
    // without a sign ends by the limit and not by the process exiting.
    RelaunchOutcome outcome =
        start_new_version(image, c.sign, StartWait{.limit = std::chrono::milliseconds(500)});

    EXPECT_EQ(outcome, c.outcome);
    EXPECT_FALSE(holds_previous_app());
    Tree after = snapshot(bundle_);
    if (c.outcome == RelaunchOutcome::kRestored) {
      // The old tree had its script added after old_tree_ was recorded. Taking it out makes the
      // two comparable, and the count of one shows it was there.
      EXPECT_EQ(after.erase("start"), 1u);
      EXPECT_EQ(after, old_tree_);
      EXPECT_EQ(refused_version(bundle_), std::optional<std::string>("0.5.1"));
      // Written by the restarted old version, which is not waited for.
      for (int i = 0; i < 1000 && testing::read_text(started) != "old\n"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(testing::read_text(started), "old\n");
    } else {
      EXPECT_EQ(after, new_with_start);
      EXPECT_EQ(refused_version(bundle_), std::nullopt);
      // Must stop the test otherwise: kill with a pid of 0 would strike the test's whole process
      // group.
      ASSERT_GT(up_pid, 0);
      ::kill(up_pid, SIGKILL);
      ::waitpid(up_pid, nullptr, 0);
      EXPECT_FALSE(fs::exists(started));
    }
    // The restored cases leave a record of the refused version beside the application, which the
    // stricter check would report.
    expect_no_work_dirs_but_the_record();
  }
  fs::remove(go_on);
}

TEST_F(StaleWorkDirs, AKeptApplicationLeftByAKillGoesOnlyOnceAWholeOneStandsInPlace) {
  const struct {
    const char* name;
    std::function<void(const fs::path& bundle, const fs::path& kept)> arrange;
    // True where the kept tree may still be the sole complete copy. In the other cases the bundle
    // must end up as the old tree, whether it stayed there or was moved back.
    bool kept_stays;
  } cases[] = {
      // Killed while the new version started: the application runs this sweep.
      {"the application is in place",
       [](const fs::path& bundle, const fs::path& kept) {
         fs::copy(bundle, kept / "app", fs::copy_options::recursive);
       },
       false},
      // Killed between the two renames of a restore without the exchange.
      {"the application's path is empty",
       [](const fs::path& bundle, const fs::path& kept) {
         fs::rename(bundle, kept / "app");
         // What the interrupted restore had moved aside. The old tree goes back into place, and
         // this goes away with the rest of the directory.
         fs::create_directory(kept / "refused");
       },
       false},
      {"the application's path holds no application",
       [](const fs::path& bundle, const fs::path& kept) {
         fs::rename(bundle, kept / "app");
         fs::create_directory(bundle);
         testing::write_text(bundle / "half", "x");
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const fs::path kept = leftover(apps_, kPreviousDirPrefix);
    c.arrange(bundle_, kept);

    // No window for kept applications is passed, so the freshly made directory gets no protection
    // from its age and the state of the bundle's path decides.
    remove_stale_work_dirs(bundle_, temp_);

    if (c.kept_stays) {
      EXPECT_EQ(snapshot(kept / "app"), old_tree_);
    } else {
      EXPECT_FALSE(fs::exists(kept));
      EXPECT_EQ(snapshot(bundle_), old_tree_);
    }
  }
}

}  // namespace
}  // namespace qos::update
