#pragma once

#include "base/fatal.h"

namespace qos::app {

// The exit status of every fatal failure, and the one-line diagnostic that
// ends the process with it (src/base/fatal.h).
using qos::fatal;
using qos::kFatalExitStatus;

}  // namespace qos::app
