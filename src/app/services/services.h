#pragma once

#include <vector>

#include "app/deployment.h"
#include "bridge/page_bridge.h"
#include "bridge/service.h"
#include "shell/context/compiled_context.h"
#include "shell/platform.h"
#include "update/install/privileged_runner.h"
#include "update/transfer_settings.h"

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

// The administrator's installer of an installation, run through the build's pkexec and
// waited for on the installing thread, so the window keeps working while the
// authentication dialog is up; the startup task and the page's commands
// share it.
update::PrivilegedRunner pkexec_runner(const shell::Deployment& deployment);

}  // namespace qos::app
