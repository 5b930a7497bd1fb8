#pragma once

#include "shell/settings/deployment.h"

namespace qos::app {

// The deployment values this binary was configured with.
shell::Deployment compiled_deployment();

}  // namespace qos::app
