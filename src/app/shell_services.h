#pragma once

#include <vector>

#include "bridge/service.h"
#include "platform/gtk/gtk_platform.h"
#include "shell/context/compiled_context.h"
#include "update/install/privileged_runner.h"

namespace qos::app {

// The shell's own services in their fixed order: notification, opener,
// process, updater.
std::vector<bridge::Service> make_shell_services(platform::gtk::GtkPlatform& loop,
                                                 const shell::CompiledContext& context);

// Elevated commands of an installation, run through pkexec on the main
// thread; the startup update task and the page's commands share it.
update::PrivilegedRunner main_thread_privileged_runner(platform::gtk::GtkPlatform& loop);

}  // namespace qos::app
