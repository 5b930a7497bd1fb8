#pragma once

#include <string>

#include "bridge/page_bridge.h"
#include "bridge/services/core/base_directories.h"
#include "bridge/services/event/event_service.h"
#include "shell/platform.h"

namespace qos::bridge {

// What the `app` service tells the page.
struct AppFacts {
  std::string name;     // the product name
  std::string version;  // the shell's version
  std::string identifier;
  // The window shell's own version. The shell is its own framework, built
  // and released with the application, so this is `version` again.
  std::string shell_version;
  std::string bundle_type;  // the package kind the executable was built as
};

// The built-in services, one file each; the shell's list of every service
// in registration order is src/app/services/service_list.cpp.
Service make_path_service(path::DirectoryEnvironment env);  // path_service.cpp
Service make_app_service(AppFacts facts);                   // app_service.cpp
Service make_window_service(shell::Platform& platform);     // window_service.cpp
Service make_webview_service(shell::Platform& platform);    // webview_service.cpp
Service make_resources_service();                           // resources_service.cpp
// `menu` and `image`: admitted by the grants, but this shell has no menu or
// image commands for the page, so every call is answered "Command … not found".
Service make_commandless_service(std::string name);  // resources_service.cpp

}  // namespace qos::bridge
