#include "update/install/relaunch.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "unit/update/install/tree_snapshot.h"
#include "update/install/info_plist.h"
#include "update/install/work_dir.h"

namespace qos::update {
namespace {

namespace fs = std::filesystem;

std::string plist_with(plist_t root, bool binary) {
  char* data = nullptr;
  uint32_t length = 0;
  if (binary) plist_to_bin(root, &data, &length);
  else plist_to_xml(root, &data, &length);
  std::string text(data, length);
  if (binary) plist_to_bin_free(data);
  else plist_to_xml_free(data);
  plist_free(root);
  return text;
}

std::string info_plist(const char* executable, bool binary) {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string("com.zarvelin.quintaraos"));
  if (executable) plist_dict_set_item(dict, "CFBundleExecutable", plist_new_string(executable));
  return plist_with(dict, binary);
}

TEST(InfoPlist, ReadsTheExecutableFromXmlAndBinaryLists) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "xml");
    EXPECT_EQ(bundle_executable_name(info_plist("Quintara OS", binary)), "Quintara OS");
    EXPECT_EQ(bundle_executable_name(info_plist(nullptr, binary)), std::nullopt);

    plist_t wrong_type = plist_new_dict();
    plist_dict_set_item(wrong_type, "CFBundleExecutable", plist_new_bool(1));
    EXPECT_EQ(bundle_executable_name(plist_with(wrong_type, binary)), std::nullopt);

    plist_t array = plist_new_array();
    plist_array_append_item(array, plist_new_string("CFBundleExecutable"));
    EXPECT_EQ(bundle_executable_name(plist_with(array, binary)), std::nullopt);
  }
  EXPECT_EQ(bundle_executable_name(""), std::nullopt);
  EXPECT_EQ(bundle_executable_name("not a property list"), std::nullopt);
  EXPECT_EQ(bundle_executable_name("bplist00\x01\x02"), std::nullopt);
}

class RelaunchFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = WorkDir::create("qos-relaunch-test-");
    ASSERT_TRUE(dir.ok());
    sandbox_.emplace(std::move(dir).value());
  }
  fs::path root() const { return sandbox_->path(); }

  // A script that records its arguments and one inherited variable.
  fs::path recording_script(const fs::path& path) {
    fs::create_directories(path.parent_path());
    testing::write_text(
        path, "#!/bin/sh\nout=\"" + (root() / "started").native() +
                  "\"\nprintf '%s\\n' \"$0\" \"$@\" \"$QOS_RELAUNCH_MARK\" > \"$out.tmp\"\n"
                  "mv \"$out.tmp\" \"$out\"\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  std::string wait_for_start() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(root() / "started") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return testing::read_text(root() / "started");
  }

  std::optional<WorkDir> sandbox_;
};

TEST_F(RelaunchFiles, ExecutableComesFromTheBundleInfoPlist) {
  fs::path macos = root() / "Quintara OS.app" / "Contents" / "MacOS";
  fs::create_directories(macos);
  fs::path old_exe = macos / "quintara-os";
  struct Case {
    const char* name;
    std::optional<std::string> plist;
    fs::path expected;
  } cases[] = {
      {"xml", info_plist("Renamed Shell", false), macos / "Renamed Shell"},
      {"binary", info_plist("Renamed Shell", true), macos / "Renamed Shell"},
      {"no key", info_plist(nullptr, false), old_exe},
      {"no Info.plist", std::nullopt, old_exe},
      {"name leaving the folder", info_plist("../../../evil", false), old_exe},
      {"empty name", info_plist("", true), old_exe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(macos.parent_path() / "Info.plist");
    if (c.plist) testing::write_text(macos.parent_path() / "Info.plist", *c.plist);
    EXPECT_EQ(relaunch_executable(old_exe), c.expected);
  }
  // Outside a bundle's Contents/MacOS the recorded path is used as it is.
  fs::create_directories(root() / "plain" / "MacOS");
  testing::write_text(root() / "plain" / "Info.plist", info_plist("other", false));
  EXPECT_EQ(relaunch_executable(root() / "plain" / "MacOS" / "x"),
            root() / "plain" / "MacOS" / "x");
  EXPECT_EQ(relaunch_executable(root() / "opt" / "quintara-os"), root() / "opt" / "quintara-os");
}

TEST(RecordedProcessImage, IsTheRunningExecutable) {
  const ProcessImage& image = recorded_process_image();
  ASSERT_TRUE(image.executable.has_value());
  EXPECT_EQ(*image.executable, fs::canonical("/proc/self/exe"));
  EXPECT_EQ(&image, &recorded_process_image());
}

TEST_F(RelaunchFiles, ReplaceProcessStartsTheNewExecutableAndExitsWithZero) {
  // Forked, so that the dying child shares this fixture's sandbox.
  GTEST_FLAG_SET(death_test_style, "fast");
  ::setenv("QOS_RELAUNCH_MARK", "inherited", 1);
  struct Case {
    const char* name;
    fs::path recorded;
    fs::path started;
  } cases[] = {
      {"plain directory", root() / "opt" / "quintara-os", root() / "opt" / "quintara-os"},
      {"bundle", root() / "Q.app/Contents/MacOS/old", root() / "Q.app/Contents/MacOS/new one"},
  };
  testing::write_text(
      (fs::create_directories(root() / "Q.app/Contents"), root() / "Q.app/Contents/Info.plist"),
      info_plist("new one", true));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root() / "started");
    recording_script(c.started);
    ProcessImage image{c.recorded, {"--flag", "two words", ""}};

    EXPECT_EXIT(replace_process(image), ::testing::ExitedWithCode(0), "");

    EXPECT_EQ(wait_for_start(), c.started.native() + "\n--flag\ntwo words\n\ninherited\n");
  }
}

TEST(Relaunch, WithoutAnExecutableTheProcessJustEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(replace_process(ProcessImage{}), ::testing::ExitedWithCode(0), "");
}

// The hooks write what happens, in order, to standard error, which a death
// test can read back.
RelaunchHooks tracing_hooks(bool on_main, bool exit_delivered) {
  RelaunchHooks hooks;
  hooks.on_main_thread = [on_main] { return on_main; };
  hooks.request_exit = [exit_delivered](int code) {
    std::fprintf(stderr, "exit-requested:%d ", code);
    return exit_delivered;
  };
  hooks.clear_resources = [] { std::fprintf(stderr, "cleared "); };
  hooks.replace_process = [] {
    std::fprintf(stderr, "replaced\n");
    std::fflush(stderr);
    std::_Exit(0);
  };
  return hooks;
}

TEST(Relaunch, OnTheMainThreadClearsAndReplacesAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(relaunch(tracing_hooks(true, true)), ::testing::ExitedWithCode(0),
              "^cleared replaced");
}

TEST(Relaunch, UndeliverableExitRequestReplacesFromTheCallingThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(relaunch(tracing_hooks(false, false)), ::testing::ExitedWithCode(0),
              "^exit-requested:2147483647 cleared replaced");
  EXPECT_EXIT(request_relaunch(tracing_hooks(false, false)), ::testing::ExitedWithCode(0),
              "^exit-requested:2147483647 cleared replaced");
}

TEST(Relaunch, FromAWorkerItAsksTheLoopToEndAndNeverReturns) {
  std::promise<int> requested;
  std::atomic<bool> returned{false};
  RelaunchHooks hooks;
  hooks.on_main_thread = [] { return false; };
  hooks.request_exit = [&requested](int code) {
    requested.set_value(code);
    return true;
  };
  hooks.clear_resources = [] { ADD_FAILURE() << "the exit event clears, not the worker"; };
  hooks.replace_process = [] { ADD_FAILURE() << "the exit event relaunches, not the worker"; };
  std::future<int> code = requested.get_future();
  // Both hooks and the flag outlive the test: the worker stays blocked for good.
  auto* kept = new RelaunchHooks(std::move(hooks));
  std::thread([kept, &returned] {
    relaunch(*kept);
    returned = true;
  }).detach();

  ASSERT_EQ(code.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(code.get(), kRestartExitCode);
  EXPECT_TRUE(relaunch_due());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned);
}

TEST(Relaunch, RequestReturnsOnceTheLoopTookTheRequest) {
  int code = 0;
  RelaunchHooks hooks;
  hooks.request_exit = [&code](int c) {
    code = c;
    return true;
  };
  hooks.clear_resources = [] { ADD_FAILURE() << "cleared too early"; };
  hooks.replace_process = [] { ADD_FAILURE() << "replaced too early"; };
  request_relaunch(hooks);
  EXPECT_EQ(code, kRestartExitCode);
  EXPECT_TRUE(relaunch_due());
}

TEST(Relaunch, ExitEventRelaunchesOnlyWhenDue) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a fresh process nothing is due: the exit event returns.
  EXPECT_EXIT(
      {
        relaunch_if_requested();
        std::fprintf(stderr, "returned");
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(3), "returned");
}

}  // namespace
}  // namespace qos::update
