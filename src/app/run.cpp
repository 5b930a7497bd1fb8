#include "app/run.h"

#include <unistd.h>

#include <cstdio>

#include "app/context_thread.h"
#include "app/deployment.h"
#include "app/fatal.h"
#include "app/hooks.h"
#include "platform/gtk/gtk_platform.h"

namespace qos::app {

void run() {
  auto context = build_context_on_thread(compiled_deployment());
  const shell::ShellSettings& settings = context->settings;

  auto platform = platform::gtk::GtkPlatform::create(*context);
  if (!platform.ok()) fatal("error while running the application: " + platform.error().message);
  platform::gtk::GtkPlatform& loop = **platform;

  const scripts::PageScripts page_scripts = scripts::make_page_scripts(settings.version);
  platform::gtk::LoopHandlers handlers;
  handlers.on_ready = [&] { return startup_hook(loop, page_scripts); };
  handlers.on_page_load = [&](std::string_view label, const shell::PageLoad& load) {
    page_load_hook(loop, page_scripts, label, load);
  };
  int code = loop.run(std::move(handlers));
  // Work still running on the worker pool (an update download, say) must not
  // hold the exit up: no static destructors, no joins.
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace qos::app
