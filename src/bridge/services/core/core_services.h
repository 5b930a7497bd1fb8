#pragma once

#include <string>

#include "bridge/page_bridge.h"
#include "bridge/services/core/base_directories.h"
#include "bridge/services/event/event_service.h"
#include "shell/platform.h"

namespace qos::bridge {

// What the `app` service tells the page.
struct AppFacts {
  std::string name;           // the product name
  std::string version;        // the shell's version
  std::string identifier;
  std::string shell_version;  // the version of the shell framework itself
  std::string bundle_type;    // the package kind the executable was built as
};

Service make_path_service(path::DirectoryEnvironment env);
Service make_app_service(AppFacts facts);
Service make_window_service(shell::Platform& platform);
Service make_webview_service(shell::Platform& platform);
Service make_resources_service();

// Registers the core services in their fixed order: path, event, app,
// resources, window, webview, and `menu` and `image` with no commands.
void register_core_services(PageBridge& bridge, shell::Platform& platform, AppFacts app,
                            path::DirectoryEnvironment directories);

}  // namespace qos::bridge
