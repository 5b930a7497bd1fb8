#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "update/install/start_watch.h"

namespace qos::update {

// The code with which a relaunch asks the event loop to end. Whether a new
// process starts is decided by the relaunch flag, not by this code.
inline constexpr int kRestartExitCode = 2147483647;

// What a relaunch needs of the running shell; the app fills it in once.
struct RelaunchHooks {
  // True on the thread that runs the event loop.
  std::function<bool()> on_main_thread;
  // Any thread. Asks the event loop to end with `code`; false when the
  // request cannot be delivered because the loop is gone.
  std::function<bool(int code)> request_exit;
  // Releases what the pages hold: the application's, the windows' and the
  // webviews' resource tables.
  std::function<void()> clear_resources;
  // Starts the new process and ends this one with status 0. Left empty, the
  // real `replace_process()` runs; tests put something harmless here.
  std::function<void()> replace_process;
};

// The executable and arguments a new instance is started with.
struct ProcessImage {
  std::optional<std::filesystem::path> executable;
  std::vector<std::string> arguments;  // the shell's own, without the first
};

// Ends the shell and starts the new version. On the main thread it does so at
// once; on any other thread it has the event loop end (its exit event starts
// the new process, see `relaunch_if_requested`) and blocks this thread for good.
[[noreturn]] void relaunch(const RelaunchHooks& hooks);

// Like `relaunch` from another thread, but returns to its caller.
void request_relaunch(const RelaunchHooks& hooks);

// What releases the resources the pages hold (the bridge's tables); set once
// by the app. release_page_resources() runs it, from any thread.
void set_page_resources_release(std::function<void()> release);
void release_page_resources();

// How the exit sequence learns that the new process is up (set once by the
// app; empty: no session bus).
void set_start_sign(StartSign sign);

// Called by the event loop's exit event after the resources were released:
// when a relaunch is due, starts the new process and exits with status 0;
// otherwise returns.
void relaunch_if_requested();

// Makes the exit sequence start a new instance (the process service's
// restart, which asks the loop to end by itself).
void mark_relaunch_due();
bool relaunch_due();

// The running executable (the checked, canonical path the bundle path comes
// from; none when it was refused) and the shell's arguments, taken once per
// process at the first call and kept.
const ProcessImage& recorded_process_image();

// The file to start: inside `Contents/MacOS` of a bundle, the executable that
// the bundle's Info.plist names (so a renamed executable is found); otherwise
// `executable` itself.
std::filesystem::path relaunch_executable(const std::filesystem::path& executable);

// Starts the new process from `image`, then exits with status 0; exits at
// once without an executable. When this process keeps the application an
// installation replaced (`PreviousApp`), it first waits, at most
// `wait.limit`, for the new process to show `sign` and keep running: up,
// the kept application goes; not shown, or the new process failed or could
// not start, the kept application is put back and started in its place.
[[noreturn]] void replace_process(const ProcessImage& image, const StartSign& sign,
                                  const StartWait& wait = {});
[[noreturn]] void replace_process(const ProcessImage& image);
[[noreturn]] void replace_process();

// The same without the exit: answers what happened to the new version.
enum class RelaunchOutcome { kStarted, kUp, kRestored, kRestoreFailed };
RelaunchOutcome start_new_version(const ProcessImage& image, const StartSign& sign,
                                  const StartWait& wait);

}  // namespace qos::update
