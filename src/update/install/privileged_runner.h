#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace qos::update {

// One run of the administrator's installer (root_installer_protocol.h).
struct ElevatedCall {
  std::filesystem::path program;  // the installer inside the application directory
  std::string operation;          // its only argument
  std::string input;              // its standard input
};

// Runs the installer with administrator rights and tells whether it ran and
// succeeded.
using PrivilegedRunner = std::function<bool(const ElevatedCall& call)>;

// Posts a task to the main thread. The task may be dropped without running
// when the event loop is gone.
using MainThreadPoster = std::function<void(std::function<void()> task)>;

// A runner that hands the call to the main thread, where `run` runs it, and
// waits for the outcome. A task dropped unrun counts as a failure.
PrivilegedRunner on_main_thread(MainThreadPoster post, PrivilegedRunner run);

// Linux: `PKEXEC PROGRAM OPERATION` with the input on its standard input,
// waited for on the calling thread; polkit's agent asks in its own dialog.
// Only an installer that is root's alone, in an application directory and
// parent that are root's alone, is run: anything a user could change would
// run as root.
bool run_with_pkexec(const std::string& pkexec_program, const ElevatedCall& call);

}  // namespace qos::update
