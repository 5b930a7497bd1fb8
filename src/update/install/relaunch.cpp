/*
 * Ends the running shell and starts its successor, going back to the kept application if the new
 * version does not come up. A relaunch sets a process-wide flag and asks the event loop to end;
 * the exit event then calls relaunch_if_requested(), which leads through replace_process() to
 * start_new_version(). On the main thread, or when the loop is gone, the same steps run directly.
 * The release function and the start sign are shared between threads, each under its own mutex.
 */
#include "update/install/relaunch.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "update/bundle_path.h"
#include "update/install/bundle_installer.h"
#include "update/install/child_process.h"
#include "update/install/info_plist.h"
#include "update/install/install_lock.h"
#include "update/install/previous_app.h"

namespace qos::update {
namespace {

namespace fs = std::filesystem;

// Set once, read by the exit event; shared by every thread of the process.
std::atomic<bool>& relaunch_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

void run_replace(const RelaunchHooks& hooks) {
  if (hooks.replace_process) hooks.replace_process();
  else replace_process();
}

// The loop is needed because a condition variable may wake without being notified.
[[noreturn]] void block_forever() {
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock lock(mutex);
  for (;;) never.wait(lock);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Collects what a new instance needs; an executable path that was refused leaves `executable`
// empty, and start_new_version() then starts nothing.
ProcessImage take_process_image() {
  ProcessImage image;
  // The same value the bundle path comes from; none when it was refused.
  if (auto executable = current_executable_path()) image.executable = *executable;
  // The shell reads no arguments itself; the command line still holds them.
  std::string cmdline = read_file("/proc/self/cmdline");
  std::vector<std::string> all;
  size_t start = 0;
  // Arguments are separated by NUL bytes: "app", NUL, "--x", NUL gives "app" and "--x", and start
  // then equals the size. Empty arguments are kept.
  while (start < cmdline.size()) {
    size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    all.push_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  // The first entry is the program's own name; start_new_version() puts the path to start in its
  // place.
  if (!all.empty()) image.arguments.assign(all.begin() + 1, all.end());
  return image;
}

// The name comes from Info.plist and is appended to the MacOS directory, so a slash or a dot name
// could lead out of it.
bool is_plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

void relaunch(const RelaunchHooks& hooks) {
  // The main thread runs the event loop itself and cannot wait for it to end, so it releases the
  // resources and replaces the process here.
  if (hooks.on_main_thread && hooks.on_main_thread()) {
    mark_relaunch_due();
    if (hooks.clear_resources) hooks.clear_resources();
    run_replace(hooks);
    block_forever();  // only reached when a test replaced the process step
  }
  request_relaunch(hooks);
  block_forever();
}

void mark_relaunch_due() { relaunch_flag() = true; }

void request_relaunch(const RelaunchHooks& hooks) {
  // Set before the exit is requested, because the exit event may run on the main thread at once
  // and reads the flag to decide whether to start anything.
  mark_relaunch_due();
  if (hooks.request_exit && hooks.request_exit(kRestartExitCode)) return;
  // The loop can no longer run its exit event, so this thread does that work.
  if (hooks.clear_resources) hooks.clear_resources();
  run_replace(hooks);
}

namespace {
std::mutex& release_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void()>& release_function() {
  static std::function<void()> release;
  return release;
}
}  // namespace

void set_page_resources_release(std::function<void()> release) {
  std::lock_guard lock(release_mutex());
  release_function() = std::move(release);
}

void release_page_resources() {
  std::function<void()> release;
  {
    std::lock_guard lock(release_mutex());
    // Copied so that the function runs without the lock; it may then take its time or call
    // set_page_resources_release() without a deadlock.
    release = release_function();
  }
  if (release) release();
}

namespace {
std::mutex& sign_mutex() {
  static std::mutex mutex;
  return mutex;
}
StartSign& start_sign() {
  static StartSign sign;
  return sign;
}
}  // namespace

void set_start_sign(StartSign sign) {
  std::lock_guard lock(sign_mutex());
  start_sign() = std::move(sign);
}

void relaunch_if_requested() {
  if (relaunch_due()) replace_process();
}

bool relaunch_due() { return relaunch_flag().load(); }

const ProcessImage& recorded_process_image() {
  // Initialised once even when several threads call at the same time; later calls return the first
  // result.
  static const ProcessImage image = take_process_image();
  return image;
}

// For example, Contents/MacOS/old with an Info.plist naming `new` gives Contents/MacOS/new. A
// missing or unusable name falls back to the path given.
fs::path relaunch_executable(const fs::path& executable) {
  fs::path macos = executable.parent_path();
  fs::path contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return executable;
  std::optional<std::string> name = bundle_executable_name(read_file(contents / "Info.plist"));
  if (!name || !is_plain_file_name(*name)) return executable;
  return macos / *name;
}

RelaunchOutcome start_new_version(const ProcessImage& image, const StartSign& sign,
                                  const StartWait& wait) {
  // Taken out of the slot, so this call alone decides whether the kept application is discarded,
  // restored or left on disk.
  std::optional<PreviousApp> previous = take_previous_app();
  if (!image.executable) return RelaunchOutcome::kStarted;
  // Read for each start: after a restore the name may lead elsewhere.
  auto start = [&image] {
    std::vector<std::string> argv{relaunch_executable(*image.executable).native()};
    argv.insert(argv.end(), image.arguments.begin(), image.arguments.end());
    return start_process(argv);
  };
  std::optional<int> pid = start();
  // With nothing to go back to there is no reason to watch the new process, so this returns even
  // if the start failed.
  if (!previous) return RelaunchOutcome::kStarted;
  report_install_step("waiting");
  // A process that could not be started counts as one that exited, which leads to the restore
  // below.
  const StartOutcome outcome =
      pid ? wait_for_start(*pid, sign, wait, [] { report_install_step("started"); })
          : StartOutcome::kExited;
  if (outcome == StartOutcome::kUp) {
    report_install_step("up");
    previous->discard();
    return RelaunchOutcome::kUp;
  }
  // Success means the old application is back at its path, so the second start runs that one. It
  // is not watched, as no further version is held.
  if (!previous->restore()) {
    // It may be the only working copy: left for the next start's sweep.
    previous->keep();
    return RelaunchOutcome::kRestoreFailed;
  }
  (void)start();
  report_install_step("restarted");
  return RelaunchOutcome::kRestored;
}

// Swaps are held off before the start, and this process ends whatever the outcome was.
void replace_process(const ProcessImage& image, const StartSign& sign, const StartWait& wait) {
  // The new process must find a whole application.
  hold_swaps_for_exit();
  (void)start_new_version(image, sign, wait);
  // _exit() skips exit handlers, static destructors and the flushing of stdio buffers, so buffered
  // output is written out first.
  std::fflush(nullptr);
  ::_exit(0);
}

// Copies the sign under the lock and releases it before the call below, which does not return and
// may wait long for the new process.
void replace_process(const ProcessImage& image) {
  StartSign sign;
  {
    std::lock_guard lock(sign_mutex());
    sign = start_sign();
  }
  replace_process(image, sign);
}

void replace_process() { replace_process(recorded_process_image()); }

}  // namespace qos::update
