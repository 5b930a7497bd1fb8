#include "app/run.h"

#include <unistd.h>

#include <cstdio>

#include "app/bridge_setup.h"
#include "app/context_thread.h"
#include "app/deployment.h"
#include "app/fatal.h"
#include "app/hooks.h"
#include "bridge/grant_check.h"
#include "platform/gtk/gtk_platform.h"
#include "shell/grants/grant_tables.h"

namespace qos::app {

void run() {
  auto context = build_context_on_thread(compiled_deployment());
  const shell::ShellSettings& settings = context->settings;

  auto platform = platform::gtk::GtkPlatform::create(*context);
  if (!platform.ok()) fatal("error while running the application: " + platform.error().message);
  platform::gtk::GtkPlatform& loop = **platform;

  auto grants = shell::GrantTables::build(settings.deployment.panel_url);
  if (!grants.ok()) fatal("error while running the application: " + grants.error().message);
  // The shell's own services (notification, opener, process, updater) join
  // here, in that order, as they are wired to the loop.
  std::vector<bridge::Service> shell_services;
  auto bridge_setup =
      set_up_bridge(loop, *context, bridge::grant_check_from(*grants), std::move(shell_services));
  if (!bridge_setup.ok())
    fatal("error while running the application: " + bridge_setup.error().message);
  bridge::PageBridge& page_bridge = *bridge_setup->bridge;

  const scripts::PageScripts page_scripts = scripts::make_page_scripts(settings.version);
  platform::gtk::LoopHandlers handlers;
  handlers.on_ready = [&] { return startup_hook(loop, page_scripts); };
  handlers.on_page_load = [&](std::string_view label, const shell::PageLoad& load) {
    page_load_hook(loop, page_scripts, label, load);
  };
  handlers.on_drag = [&](std::string_view, const shell::DragEvent& event) {
    emit_drag_event(page_bridge, event);
  };
  int code = loop.run(std::move(handlers));
  // Work still running on the worker pool (an update download, say) must not
  // hold the exit up: no static destructors, no joins.
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace qos::app
