#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace qos::bridge::opener {

// Starts argv[0] (a path; no search) with the given arguments, fully apart
// from the shell: a first child forks and exits, the second starts a new
// session with its standard streams on /dev/null and runs the program. Only
// the short-lived first child is reaped; the program is never waited for and
// its exit status is never read. Fails with the system's error text when the
// program cannot be started at all (missing, not executable, no processes).
Result<void> launch_detached(const std::vector<std::string>& argv);

}  // namespace qos::bridge::opener
