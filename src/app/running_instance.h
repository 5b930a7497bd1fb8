#pragma once

#include <string>

#include "platform/gtk/gtk_platform.h"
#include "update/install/start_watch.h"

namespace qos::app {

// Makes this process the user's one running shell. When another one runs
// already, asks it to bring its window forward and ends this process with
// status 0, before any window is made. `platform` is set once the loop
// exists; an activation that arrives before that finds the window coming up
// on its own.
void become_running_instance(const std::string& identifier,
                             platform::gtk::GtkPlatform* const& platform);

// Gives the running-instance claim up; every relaunch calls it before it
// starts the new process, which then takes the claim over. Any thread.
void give_up_running_instance();

// How a relaunch learns that the process it started is up: it took the
// claim over. Empty where this process held no claim (no session bus).
update::StartSign successor_start_sign();

}  // namespace qos::app
