#include "release_check/sandbox_check.h"

#include <unistd.h>

#include "shell/sandbox/sandbox_probe.h"

namespace qos::release_check {

std::string check_web_sandbox(const DeskUser& user) {
  std::optional<shell::ProbeUser> as;
  // Root passes namespaces an ordinary user may be refused.
  if (::geteuid() == 0 && user.caller.uid != 0)
    as = shell::ProbeUser{user.caller.uid, user.caller.gid, user.caller.groups};
  return shell::web_sandbox_line(shell::decide_web_sandbox(shell::probe_web_sandbox(as)));
}

}  // namespace qos::release_check
