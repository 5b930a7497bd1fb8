#pragma once

#include <vector>

#include "bridge/page_bridge.h"
#include "bridge/service.h"
#include "shell/context/compiled_context.h"
#include "shell/platform.h"
#include "update/install/privileged_runner.h"

namespace qos::app {

// What the services are made from. None of it needs GTK.
struct ServiceInputs {
  shell::Platform& platform;
  const shell::CompiledContext& context;
  bridge::PageBridge& bridge;
};

// Every service the page can reach, in registration order, which is also the
// order of their setup and of their page scripts among the bootstrap scripts:
// the built-in path, event, window, webview, app, resources, image and menu,
// then the shell's own notification, opener, process and updater.
// service_list.cpp is the one place that names them.
std::vector<bridge::Service> all_services(const ServiceInputs& in);

// The shell's own four, one file each.
bridge::Service notification_service(const ServiceInputs& in);  // notification.cpp
bridge::Service opener_service(const ServiceInputs& in);        // opener.cpp
bridge::Service process_service(const ServiceInputs& in);       // process.cpp
bridge::Service updater_service(const ServiceInputs& in);       // updater.cpp

// Elevated commands of an installation, run through pkexec on the main
// thread; the startup update task and the page's commands share it.
update::PrivilegedRunner main_thread_privileged_runner(shell::Platform& platform);

}  // namespace qos::app
