#pragma once

#include "shell/settings/deployment.h"
#include "update/transfer_settings.h"

namespace qos::app {

// The deployment values this binary was configured with.
shell::Deployment compiled_deployment();

// The update transfers' limits of a deployment; the shell, its page commands
// and check-release all judge with these.
update::TransferLimits update_transfer_limits(const shell::Deployment& deployment);

}  // namespace qos::app
