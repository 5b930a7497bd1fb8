#include "app/run.h"

#include <unistd.h>

#include <cstdio>

#include "app/bridge_setup.h"
#include "app/context_thread.h"
#include "app/deployment.h"
#include "app/hooks.h"
#include "app/running_instance.h"
#include "base/fatal.h"
#include "bridge/grant_check.h"
#include "bridge/services/event/drag_events.h"
#include "platform/gtk/desktop_notifier.h"
#include "platform/gtk/gtk_platform.h"
#include "update/install/install_lock.h"
#include "update/install/relaunch.h"

namespace qos::app {

void run(ShellAdditions additions) {
  // An exception nobody caught, on any thread, ends the shell with one line
  // and 101 instead of an abort.
  install_terminate_handler();
  // Taken before an update can replace the executable on disk.
  update::recorded_process_image();
  auto context = build_context_on_thread(compiled_deployment());
  const shell::ShellSettings& settings = context->settings;
  // A second start only brings the running window forward, then ends.
  static platform::gtk::GtkPlatform* running = nullptr;
  become_running_instance(settings.identifier, running);
  // A relaunch after an update waits for the new version to take the claim over.
  update::set_start_sign(successor_start_sign());

  auto platform = platform::gtk::GtkPlatform::create(*context);
  if (!platform.ok()) fatal("error while running the application: " + platform.error().message);
  platform::gtk::GtkPlatform& loop = **platform;
  running = &loop;
  // A click on one of the shell's notifications brings the window forward.
  platform::gtk::set_notification_activation([&loop](const std::string& token) {
    loop.post_to_main([&loop, token] { loop.present_windows(token); });
  });

  bridge::GrantCheck grants = bridge::grant_check_from(context->grants);
  if (additions.wrap_grants) grants = additions.wrap_grants(std::move(grants));
  auto bridge_setup =
      set_up_bridge(loop, *context, std::move(grants), std::move(additions.services));
  if (!bridge_setup.ok())
    fatal("error while running the application: " + bridge_setup.error().message);
  bridge::PageBridge& page_bridge = *bridge_setup->bridge;
  update::set_page_resources_release([&page_bridge] { page_bridge.clear_resources(); });
  for (auto& [path, answer] : additions.keyless_endpoints)
    bridge_setup->transport->add_keyless_endpoint(path, std::move(answer));

  const scripts::PageScripts page_scripts = scripts::make_page_scripts(settings.version);
  platform::gtk::LoopHandlers handlers;
  handlers.on_ready = [&] { return startup_hook(loop, settings, page_scripts); };
  handlers.on_page_load = [&](std::string_view label, const shell::PageLoad& load) {
    page_load_hook(loop, page_scripts, label, load);
  };
  handlers.on_drag = [&](std::string_view, const shell::DragEvent& event) {
    // Drags taken from the webview reach page listeners as window events.
    bridge::emit_drag_event(page_bridge, event);
  };
  // The bridge stays: its pool may still run an update download, which must
  // not hold the exit up. A requested relaunch starts the new instance here
  // and ends this one with 0; the new one must find the claim free.
  handlers.on_exit = [](int) {
    update::release_page_resources();
    give_up_running_instance();
    update::relaunch_if_requested();
  };
  int code = loop.run(std::move(handlers));
  // Work still running on the worker pool (an update download, say) must not
  // hold the exit up: no static destructors, no joins. Only a swap of the
  // application directory, a matter of milliseconds, is waited for.
  update::hold_swaps_for_exit();
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace qos::app
