/*
 * Tests the two steps of running the installer with raised rights. `on_main_thread` wraps a runner
 * so that it executes on the thread behind a poster while the caller waits for its answer.
 * `run_with_pkexec` checks the installer's path, starts the given pkexec program and sends the
 * input through its standard input. Shell scripts take pkexec's place, so no authorization is
 * requested, but the fixture needs root to create root-owned files and give some away.
 */
#include "update/install/privileged_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "unit/update/install/tree_snapshot.h"
#include "update/install/work_dir.h"

namespace qos::update {
namespace {

namespace fs = std::filesystem;

// A new thread plays the main loop. The 50 ms pause before the task means that a call which failed
// to wait would return before the runner had produced an answer. Both outcomes are tried, so a
// constant result can't pass.
TEST(OnMainThread, RunsTheCommandThereAndWaitsForTheOutcome) {
  for (bool outcome : {true, false}) {
    std::thread::id ran_on;
    std::thread::id main_id;
    std::thread main;
    MainThreadPoster post = [&](std::function<void()> task) {
      main = std::thread([&main_id, task = std::move(task)] {
        main_id = std::this_thread::get_id();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        task();
      });
    };
    PrivilegedRunner admin = [&](const ElevatedCall& call) {
      ran_on = std::this_thread::get_id();
      EXPECT_EQ(call.operation, "install");
      EXPECT_EQ(call.input, "bytes");
      return outcome;
    };

    bool result = on_main_thread(post, admin)({"/opt/x/quintara-os-update", "install", "bytes"});
    // Joined before the ids are compared, since the answer may arrive while the thread is still
    // finishing. A `std::thread` that is still joinable when destroyed would also end the program.
    main.join();

    EXPECT_EQ(result, outcome);
    EXPECT_EQ(ran_on, main_id);
    EXPECT_NE(ran_on, std::this_thread::get_id());
  }
}

TEST(OnMainThread, ATaskTheLoopDropsIsAFailure) {
  bool ran = false;
  // The assignment both records the call and returns true, so a runner reached by mistake would
  // spoil the result as well as the flag.
  PrivilegedRunner admin = [&](const ElevatedCall&) { return ran = true; };
  const ElevatedCall call{"/opt/x/quintara-os-update", "install", ""};
  std::deque<std::function<void()>> queue;
  // Dropped at once, and dropped later from another thread, as a dying loop would.
  MainThreadPoster drop_now = [](std::function<void()>) {};
  MainThreadPoster drop_later = [](std::function<void()> task) {
    std::thread([task = std::move(task)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // Destroys the callable without running it. The waiting caller gets no call to wake it, so
      // the destruction itself must end the wait with a failure.
      task = nullptr;
    }).detach();
  };
  EXPECT_FALSE(on_main_thread(drop_now, admin)(call));
  EXPECT_FALSE(on_main_thread(drop_later, admin)(call));
  // An empty poster has nowhere to send the task and must give false, not throw from calling an
  // empty function.
  EXPECT_FALSE(on_main_thread(nullptr, admin)(call));
  EXPECT_FALSE(ran);
}

// pkexec's stand-in: records its arguments and standard input, then answers
// with `status`.
fs::path recording_pkexec(const fs::path& dir, int status) {
  fs::path script = dir / "pkexec";
  testing::write_text(script, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" +
                                  (dir / "pkexec.args").native() + "\"\ncat > \"" +
                                  (dir / "pkexec.stdin").native() + "\"\nexit " +
                                  std::to_string(status) + "\n");
  fs::permissions(script, fs::perms(0755));
  return script;
}

class RunWithPkexec : public ::testing::Test {
 protected:
  void SetUp() override {
    // Changing a file's owner to another user needs root, and files made by root are what the
    // checks accept.
    ASSERT_EQ(::geteuid(), 0u) << "needs root: the installer must be root's";
    auto dir = WorkDir::create("qos-pkexec-test-");
    ASSERT_TRUE(dir.ok()) << dir.error().message;
    sandbox_.emplace(std::move(dir).value());
    app_ = sandbox_->path() / "apps" / "quintara-os";
    fs::create_directories(app_);
    // Sets the modes explicitly, so the process's umask can't make the starting layout fail or
    // pass by accident.
    fs::permissions(app_.parent_path(), fs::perms(0755));
    fs::permissions(app_, fs::perms(0755));
    program_ = app_ / "quintara-os-update";
    testing::write_text(program_, "#!/bin/sh\n");
    fs::permissions(program_, fs::perms(0755));
    // Kept outside the application directory, so the recordings don't alter the layout under test.
    records_ = sandbox_->path() / "records";
    fs::create_directories(records_);
  }
  std::optional<WorkDir> sandbox_;
  fs::path app_;
  fs::path program_;
  fs::path records_;
};

TEST_F(RunWithPkexec, HandsTheInstallerItsOperationAndInputAndReportsItsStatus) {
  // More than a pipe holds, with every byte value.
  std::string input = "quintara-os-update 1\n";
  // Multiplying by 7, which shares no factor with 256, passes through all byte values in 256
  // steps. The 300000 bytes exceed the default 65536 of a Linux pipe, so writing must continue
  // while the child reads.
  for (int i = 0; i < 300000; ++i) input += static_cast<char>(i * 7);
  for (int status : {0, 1, 126}) {
    SCOPED_TRACE(status);
    const fs::path pkexec = recording_pkexec(records_, status);

    bool ran = run_with_pkexec(pkexec.native(), {program_, "downgrade", input});

    EXPECT_EQ(ran, status == 0);
    // The program path and the operation are the whole argument list. The input travels by
    // standard input alone.
    EXPECT_EQ(testing::read_text(records_ / "pkexec.args"),
              program_.native() + std::string(1, '\0') + "downgrade" + std::string(1, '\0'));
    EXPECT_TRUE(testing::read_text(records_ / "pkexec.stdin") == input);
  }
}

TEST_F(RunWithPkexec, AStandInThatDoesNotReadItsInputIsAFailureNotASignal) {
  const fs::path pkexec = records_ / "pkexec";
  // Closes its input unread and exits with 0. Writing to the broken pipe would normally raise
  // SIGPIPE and kill the test process, and undelivered input must count as failure despite the
  // good status.
  testing::write_text(pkexec, "#!/bin/sh\nexec 0<&-\nexit 0\n");
  fs::permissions(pkexec, fs::perms(0755));
  EXPECT_FALSE(run_with_pkexec(pkexec.native(), {program_, "install", std::string(1 << 20, 'x')}));
}

TEST_F(RunWithPkexec, NothingAUserCouldChangeRunsAsRoot) {
  // Each spoils the fresh layout and answers the program path to run.
  struct Case {
    const char* what;
    // Runs after the layout is rebuilt. The lambdas read the fixture's members when called, so
    // they act on the current sandbox and not on the one that existed when the table was made.
    std::function<fs::path()> spoil;
  };
  // One weak link is enough for refusal: the installer, its directory, the parent or a higher
  // ancestor. The sticky bit doesn't excuse a parent writable by others. The link and the copy
  // named `sh` are refused although the file behind them is an acceptable installer.
  const Case cases[] = {
      {"installer writable by its group",
       [&] {
         fs::permissions(program_, fs::perms(0775));
         return program_;
       }},
      {"installer owned by a user",
       [&] {
         EXPECT_EQ(::chown(program_.c_str(), 4242, 4242), 0);
         return program_;
       }},
      {"application directory writable by its group",
       [&] {
         fs::permissions(app_, fs::perms(02775));
         return program_;
       }},
      {"parent writable by others",
       [&] {
         fs::permissions(app_.parent_path(), fs::perms(0777));
         return program_;
       }},
      {"parent sticky and writable by others",
       [&] {
         fs::permissions(app_.parent_path(), fs::perms(01777));
         return program_;
       }},
      {"application directory owned by a user",
       [&] {
         EXPECT_EQ(::chown(app_.c_str(), 4242, 4242), 0);
         return program_;
       }},
      {"an ancestor owned by a user",
       [&] {
         EXPECT_EQ(::chown(sandbox_->path().c_str(), 4242, 4242), 0);
         return program_;
       }},
      {"a link to the installer",
       [&] {
         fs::create_symlink(program_, app_ / "link-to-installer");
         return app_ / "link-to-installer";
       }},
      {"another program's name",
       [&] {
         fs::copy_file(program_, app_ / "sh");
         return app_ / "sh";
       }},
      {"a relative path", [] { return fs::path("apps/quintara-os/quintara-os-update"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Builds a new sandbox for the row, since the previous one has been spoilt. The records
    // directory is new too, so an old recording can't be mistaken for a new one.
    SetUp();
    const fs::path pkexec = recording_pkexec(records_, 0);
    const fs::path program = c.spoil();

    EXPECT_FALSE(run_with_pkexec(pkexec.native(), {program, "install", "x"}));
    // A false result could also come from a script that ran and failed. The absent recording shows
    // that it wasn't started at all.
    EXPECT_FALSE(fs::exists(records_ / "pkexec.args"));
  }
  // Runs the same call on an untouched layout, so the refusals above can't be explained by a setup
  // that would fail anyway.
  SetUp();
  const fs::path pkexec = recording_pkexec(records_, 0);
  EXPECT_TRUE(run_with_pkexec(pkexec.native(), {program_, "install", "x"}))
      << "the unspoilt layout runs";
}

}  // namespace
}  // namespace qos::update
