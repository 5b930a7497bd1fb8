#pragma once

#include <string>

#include "release_check/installation_check.h"

namespace qos::release_check {

// Whether the shell's pages would run in the engine's sandbox on this desk,
// as `user` starts it: "web sandbox: on" or "web sandbox: unavailable on this
// desk (REASON)". Run as root, the probe runs as `user`; otherwise as the
// caller, who can be no one else.
std::string check_web_sandbox(const DeskUser& user);

}  // namespace qos::release_check
