#pragma once

#include <vector>

#include "bridge/service.h"
#include "platform/gtk/gtk_platform.h"
#include "shell/context/compiled_context.h"
#include "update/install/privileged_runner.h"
#include "update/transfer_settings.h"

namespace qos::app {

// The shell's own services in their fixed order: notification, opener,
// process, updater.
std::vector<bridge::Service> make_shell_services(platform::gtk::GtkPlatform& loop,
                                                 const shell::CompiledContext& context);

// Elevated commands of an installation, run through the build's pkexec and
// waited for on the installing thread, so the window keeps working while the
// authentication dialog is up; the startup task and the page's commands
// share it.
update::PrivilegedRunner pkexec_runner(const shell::Deployment& deployment);

// The update transfers' limits this build was configured with.
update::TransferLimits update_transfer_limits(const shell::Deployment& deployment);

}  // namespace qos::app
