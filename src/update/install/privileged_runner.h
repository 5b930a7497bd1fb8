#pragma once

#include <functional>
#include <string>

namespace qos::update {

// Runs one shell command with administrator rights and tells whether it ran
// and succeeded.
using PrivilegedRunner = std::function<bool(const std::string& shell_command)>;

// Posts a task to the main thread. The task may be dropped without running
// when the event loop is gone.
using MainThreadPoster = std::function<void(std::function<void()> task)>;

// A runner that hands the command to the main thread, where `run` runs it,
// and waits for the outcome. A task dropped unrun counts as a failure.
PrivilegedRunner on_main_thread(MainThreadPoster post, PrivilegedRunner run);

// Linux: `PKEXEC /bin/sh -c COMMAND`, waited for on the calling thread;
// polkit's agent asks for the administrator's password in its own dialog.
bool run_with_pkexec(const std::string& pkexec_program, const std::string& shell_command);

}  // namespace qos::update
