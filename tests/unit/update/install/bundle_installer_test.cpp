#include "update/install/bundle_installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "unit/update/install/archive_builder.h"
#include "unit/update/install/tree_snapshot.h"
#include "update/install/child_process.h"

namespace qos::update {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveBuilder;
using testing::snapshot;
using Tree = std::map<std::string, std::string>;

// The real system, with working directories kept inside the test's sandbox
// and any step made to fail on request. Steps are named by their role.
class ScriptedSystem : public InstallSystem {
 public:
  ScriptedSystem(fs::path temp, fs::path bundle) : temp_(std::move(temp)), bundle_(std::move(bundle)) {}

  // Makes the `occurrence`-th call (1-based) of `step` fail with `error`.
  void fail(std::string step, std::errc error, int occurrence = 1) {
    failures_[{std::move(step), occurrence}] = std::make_error_code(error);
  }
  // Runs after the real step succeeded.
  std::function<void(const std::string& step)> after;
  std::vector<std::string> steps;

  Result<WorkDir> make_work_dir(std::string_view prefix) override {
    std::string step = "mkdir " + std::string(prefix);
    if (auto ec = scripted(step)) return make_error(ec.message());
    return WorkDir::create_in(temp_, prefix);
  }
  Result<void> extract(std::string_view package, const fs::path& into) override {
    if (auto ec = scripted("extract")) return make_error(ec.message());
    auto result = InstallSystem::extract(package, into);
    if (result && after) after("extract");
    return result;
  }
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    std::string step = "rename " + role(from) + " -> " + role(to);
    if (auto ec = scripted(step)) return ec;
    std::error_code ec = InstallSystem::rename(from, to);
    if (!ec && after) after(step);
    return ec;
  }
  std::error_code remove_all(const fs::path& path) override {
    std::string step = "remove " + role(path);
    if (auto ec = scripted(step)) return ec;
    return InstallSystem::remove_all(path);
  }
  void touch(const fs::path& bundle) override {
    steps.push_back("touch " + role(bundle));
    InstallSystem::touch(bundle);
  }

 private:
  std::string role(const fs::path& path) const {
    if (path == bundle_) return "bundle";
    if (path.filename() == "current_app") return "saved";
    if (path.filename().native().starts_with(kExtractionDirPrefix)) return "extraction";
    return path.native();
  }
  std::error_code scripted(const std::string& step) {
    steps.push_back(step);
    int occurrence = ++counts_[step];
    auto found = failures_.find({step, occurrence});
    return found == failures_.end() ? std::error_code() : found->second;
  }

  fs::path temp_;
  fs::path bundle_;
  std::map<std::pair<std::string, int>, std::error_code> failures_;
  std::map<std::string, int> counts_;
};

class BundleInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);
    auto dir = WorkDir::create("qos-install-test-");
    ASSERT_TRUE(dir.ok()) << dir.error().message;
    sandbox_.emplace(std::move(dir).value());
    temp_ = sandbox_->path() / "tmp";
    bundle_ = sandbox_->path() / "apps" / "Quintara OS";
    fs::create_directories(temp_);
    fs::create_directories(bundle_ / "icons");
    testing::write_text(bundle_ / "quintara-os", "old binary");
    testing::write_text(bundle_ / "icons" / "old.png", "old icon");
    old_tree_ = snapshot(bundle_);
    package_ = ArchiveBuilder()
                   .dir("Quintara OS/", 0755)
                   .file("Quintara OS/quintara-os", "new binary", 0755)
                   .dir("Quintara OS/icons/", 0755)
                   .file("Quintara OS/icons/new.png", "new icon")
                   .build();
    system_.emplace(temp_, bundle_);
  }

  Tree new_tree() const {
    return {{"icons", "dir 493"},
            {"icons/new.png", "file 420 new icon"},
            {"quintara-os", "file 493 new binary"}};
  }

  std::optional<WorkDir> sandbox_;
  fs::path temp_;
  fs::path bundle_;
  Tree old_tree_;
  std::string package_;
  std::optional<ScriptedSystem> system_;
};

TEST_F(BundleInstallerTest, ReplacesTheBundleAndCleansUp) {
  auto result = install_package(package_, bundle_, nullptr, *system_);

  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(snapshot(bundle_), new_tree());
  EXPECT_TRUE(fs::is_empty(temp_));
  EXPECT_EQ(system_->steps, (std::vector<std::string>{
                                "mkdir quintara-backup-", "mkdir quintara-update-", "extract",
                                "rename bundle -> saved", "rename extraction -> bundle",
                                "touch bundle"}));
}

TEST_F(BundleInstallerTest, TouchesTheBundleWithTheRealCommand) {
  // The archive dates the bundle in 2001; `touch` brings it to now.
  InstallSystem real;
  auto result = install_package(package_, bundle_, nullptr, real);
  ASSERT_TRUE(result.ok()) << result.error().message;
  struct stat st {};
  ASSERT_EQ(::stat(bundle_.c_str(), &st), 0);
  EXPECT_GT(st.st_mtime, std::time(nullptr) - 600);
  EXPECT_EQ(snapshot(bundle_), new_tree());
}

struct FailureCase {
  const char* name;
  std::vector<std::pair<std::string, std::errc>> failures;
  std::string error;
  bool leftover_at_bundle = false;  // something appears at the bundle path once it is moved away
};

TEST_F(BundleInstallerTest, EveryFailingStepLeavesTheOldBundleInPlace) {
  const FailureCase cases[] = {
      {"backup directory", {{"mkdir quintara-backup-", std::errc::no_space_on_device}},
       std::make_error_code(std::errc::no_space_on_device).message()},
      {"extraction directory", {{"mkdir quintara-update-", std::errc::too_many_files_open}},
       std::make_error_code(std::errc::too_many_files_open).message()},
      {"extraction", {{"extract", std::errc::io_error}},
       std::make_error_code(std::errc::io_error).message()},
      {"moving the bundle aside to another volume",
       {{"rename bundle -> saved", std::errc::cross_device_link}},
       std::make_error_code(std::errc::cross_device_link).message()},
      {"putting the new bundle in place", {{"rename extraction -> bundle", std::errc::io_error}},
       std::make_error_code(std::errc::io_error).message()},
      {"removing a leftover at the bundle path",
       {{"remove bundle", std::errc::device_or_resource_busy}},
       std::make_error_code(std::errc::device_or_resource_busy).message(), true},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (const auto& [step, error] : c.failures) system_->fail(step, error);
    if (c.leftover_at_bundle) {
      system_->after = [this](const std::string& step) {
        if (step == "rename bundle -> saved") fs::create_directories(bundle_ / "leftover");
      };
    }

    auto result = install_package(package_, bundle_, nullptr, *system_);

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, c.error);
    EXPECT_EQ(snapshot(bundle_), old_tree_);
    EXPECT_TRUE(fs::is_empty(temp_)) << "working directories left behind";
    EXPECT_TRUE(std::find(system_->steps.begin(), system_->steps.end(), "touch bundle") ==
                system_->steps.end());
  }
}

TEST_F(BundleInstallerTest, HostileArchiveEndsBeforeTheBundleIsTouched) {
  std::string hostile =
      ArchiveBuilder().dir("Quintara OS/").file("Quintara OS/../../escape", "x").build();
  auto result = install_package(hostile, bundle_, nullptr, *system_);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().message.starts_with("Refused to extract the archive member"));
  EXPECT_EQ(snapshot(bundle_), old_tree_);
  EXPECT_TRUE(fs::is_empty(temp_));
  EXPECT_FALSE(fs::exists(sandbox_->path() / "escape"));
}

TEST_F(BundleInstallerTest, BackupIsKeptWhenTheOldBundleCannotBeRestored) {
  system_->fail("rename extraction -> bundle", std::errc::io_error);
  system_->fail("rename saved -> bundle", std::errc::io_error);

  auto result = install_package(package_, bundle_, nullptr, *system_);

  ASSERT_FALSE(result.ok());
  // The only copy of the old bundle stays in the backup directory.
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(temp_)) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].filename().native().starts_with(kBackupDirPrefix));
  EXPECT_EQ(snapshot(kept[0] / "current_app"), old_tree_);
}

// The privileged runner does what the administrator's shell would: it runs
// the command with /bin/sh (and is told which one, to check it).
struct RecordingRunner {
  std::vector<std::string> commands;
  bool run_for_real = true;
  bool report = true;
  PrivilegedRunner runner() {
    return [this](const std::string& command) {
      commands.push_back(command);
      if (run_for_real && run_process({"/bin/sh", "-c", command}) != 0) return false;
      return report;
    };
  }
};

TEST_F(BundleInstallerTest, PermissionDeniedGoesThroughTheAdministrator) {
  for (std::errc denied : {std::errc::permission_denied, std::errc::operation_not_permitted}) {
    SetUp();
    system_->fail("rename bundle -> saved", denied);
    RecordingRunner admin;

    auto result = install_package(package_, bundle_, admin.runner(), *system_);

    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(snapshot(bundle_), new_tree());
    ASSERT_EQ(admin.commands.size(), 1u);
    EXPECT_TRUE(admin.commands[0].starts_with("rm -rf '" + bundle_.native() + "' && mv -f '" +
                                              temp_.native() + "/quintara-update-"))
        << admin.commands[0];
    EXPECT_TRUE(fs::is_empty(temp_));
    EXPECT_EQ(system_->steps.back(), "touch bundle");
  }
}

TEST_F(BundleInstallerTest, RefusedAdministratorEndsWithThePlacementText) {
  struct Case {
    const char* name;
    bool has_runner;
    bool run_for_real;
    bool report;
  } cases[] = {
      {"no way to ask", false, false, false},
      {"cancelled dialog", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    system_->fail("rename bundle -> saved", std::errc::permission_denied);
    RecordingRunner admin{{}, c.run_for_real, c.report};

    auto result = install_package(package_, bundle_, c.has_runner ? admin.runner() : nullptr,
                                  *system_);

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "Failed to move the new app into place");
    EXPECT_EQ(snapshot(bundle_), old_tree_);
    EXPECT_TRUE(fs::is_empty(temp_));
  }
}

TEST_F(BundleInstallerTest, NewBundleSurvivesWhenTheElevatedMoveFailsAfterTheRemoval) {
  system_->fail("rename bundle -> saved", std::errc::permission_denied);
  // The removal works, the move does not: only the extracted bundle is left.
  PrivilegedRunner half = [this](const std::string&) {
    fs::remove_all(bundle_);
    return false;
  };

  auto result = install_package(package_, bundle_, half, *system_);

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "Failed to move the new app into place");
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(temp_)) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].filename().native().starts_with(kExtractionDirPrefix));
  EXPECT_EQ(snapshot(kept[0]), new_tree());
}

// Makes the directory holding the bundle unwritable for real: by its mode for
// a normal user, by the immutable attribute for the superuser.
class LockedDirectory {
 public:
  explicit LockedDirectory(fs::path dir) : dir_(std::move(dir)) {
    if (::geteuid() == 0) {
      locked_ = run_process({"chattr", "+i", dir_.native()}) == 0;
    } else {
      fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
      locked_ = true;
    }
  }
  ~LockedDirectory() { unlock(); }
  bool locked() const { return locked_; }
  void unlock() {
    if (!locked_) return;
    if (::geteuid() == 0)
      (void)run_process({"chattr", "-i", dir_.native()});
    else
      fs::permissions(dir_, fs::perms::owner_all);
    locked_ = false;
  }

 private:
  fs::path dir_;
  bool locked_ = false;
};

TEST_F(BundleInstallerTest, RealPermissionDeniedAsksTheAdministrator) {
  for (bool grant : {false, true}) {
    SCOPED_TRACE(grant ? "granted" : "cancelled");
    SetUp();
    LockedDirectory lock(bundle_.parent_path());
    if (!lock.locked()) GTEST_SKIP() << "cannot make a directory unwritable here";
    std::vector<std::string> commands;
    PrivilegedRunner admin = [&](const std::string& command) {
      commands.push_back(command);
      if (!grant) return false;
      lock.unlock();  // the administrator may write there
      return run_process({"/bin/sh", "-c", command}) == 0;
    };

    InstallSystem real;
    auto result = install_package(package_, bundle_, admin, real);
    lock.unlock();

    EXPECT_EQ(commands.size(), 1u);
    if (grant) {
      ASSERT_TRUE(result.ok()) << result.error().message;
      EXPECT_EQ(snapshot(bundle_), new_tree());
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message, "Failed to move the new app into place");
      EXPECT_EQ(snapshot(bundle_), old_tree_);
    }
  }
}

// Systems whose extraction takes a while and notes any overlap between them.
struct Overlap {
  std::atomic<int> active{0};
  std::atomic<int> most{0};
};

class SlowSystem : public ScriptedSystem {
 public:
  SlowSystem(fs::path temp, fs::path bundle, Overlap& overlap)
      : ScriptedSystem(std::move(temp), std::move(bundle)), overlap_(overlap) {}
  Result<void> extract(std::string_view package, const fs::path& into) override {
    int now = ++overlap_.active;
    overlap_.most = std::max(overlap_.most.load(), now);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto result = ScriptedSystem::extract(package, into);
    --overlap_.active;
    return result;
  }

 private:
  Overlap& overlap_;
};

TEST_F(BundleInstallerTest, InstallationsRunOneAtATime) {
  Overlap overlap;
  SlowSystem first(temp_, bundle_, overlap);
  SlowSystem second(temp_, bundle_, overlap);
  std::string other = ArchiveBuilder().dir("B/").file("B/quintara-os", "other binary").build();
  std::optional<Result<void>> a;
  std::optional<Result<void>> b;
  std::thread ta([&] { a.emplace(install_package(package_, bundle_, nullptr, first)); });
  std::thread tb([&] { b.emplace(install_package(other, bundle_, nullptr, second)); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a->ok()) << a->error().message;
  ASSERT_TRUE(b->ok()) << b->error().message;
  EXPECT_EQ(overlap.most.load(), 1);
  Tree result = snapshot(bundle_);
  Tree other_tree{{"quintara-os", "file 420 other binary"}};
  EXPECT_TRUE(result == new_tree() || result == other_tree);
  EXPECT_TRUE(fs::is_empty(temp_));
}

}  // namespace
}  // namespace qos::update
