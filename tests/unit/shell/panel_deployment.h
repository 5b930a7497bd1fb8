#pragma once

#include "shell/settings/deployment.h"

namespace qos::shell {

// A deployment for the placeholder panel, as a unit test builds the shell.
inline Deployment panel_deployment() {
  return Deployment{"https://panel.example.com/",
                    "https://panel.example.com/downloads/latest.json",
                    "cHVia2V5",
                    "0.5.0",
                    "/usr/bin/xdg-open",
                    "",
                    "/usr/bin/pkexec",
                    1 << 20,
                    1 << 29,
                    60};
}

}  // namespace qos::shell
