#pragma once

#include <vector>

#include "bridge/service.h"
#include "platform/gtk/gtk_platform.h"
#include "shell/context/compiled_context.h"

namespace qos::app {

// The shell's own services in their fixed order: notification, opener,
// process, updater.
std::vector<bridge::Service> make_shell_services(platform::gtk::GtkPlatform& loop,
                                                 const shell::CompiledContext& context);

}  // namespace qos::app
