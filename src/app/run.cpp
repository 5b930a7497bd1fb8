#include "app/run.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <type_traits>

#include "app/bridge_setup.h"
#include "app/context_thread.h"
#include "app/deployment.h"
#include "app/hooks.h"
#include "base/fatal.h"
#include "bridge/grant_check.h"
#include "bridge/services/event/drag_events.h"
#include "platform/gtk/bridge_transport.h"
#include "platform/gtk/desktop_notifier.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/single_instance.h"
#include "update/install/install_lock.h"
#include "update/install/relaunch.h"
#include "update/install/start_watch.h"

// The one file of the application that names the GTK platform: it builds the
// platform and wires it to the rest, which sees only shell::Platform.

namespace qos::app {
namespace {

static_assert(std::is_same_v<KeylessEndpoint, platform::gtk::BridgeTransport::KeylessEndpoint>);

// Makes this process the user's one running shell. When another one runs
// already, asks it to bring its window forward and ends this process with
// status 0, before any window is made. `platform` is set once the loop
// exists; an activation that arrives before that finds the window coming up
// on its own. Null where there is no session bus.
std::unique_ptr<platform::gtk::SingleInstance> become_running_instance(
    const std::string& identifier, platform::gtk::GtkPlatform* const& platform) {
  using Role = platform::gtk::SingleInstance::Role;
  Role role = Role::kPrimary;
  auto claim = platform::gtk::SingleInstance::claim(
      identifier,
      [&platform](const std::string& token) {
        if (platform != nullptr) platform->present_windows(token);
      },
      role);
  if (role == Role::kForwarded) {
    std::fflush(nullptr);
    _exit(0);
  }
  return claim;
}

// How a relaunch learns that the process it started is up: it took the
// claim over and then said it started. Empty where this process held no
// claim (no session bus). The claim lives as long as the process.
update::StartSign successor_start_sign(const platform::gtk::SingleInstance* claim) {
  if (claim == nullptr || !claim->held_name()) return {};
  return {[claim](int pid) { return claim->started_name_held_by(pid); }};
}

}  // namespace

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
  std::unique_ptr<platform::gtk::SingleInstance> claim =
      become_running_instance(settings.identifier, running);
  // A relaunch after an update waits for the new version to take the claim over.
  update::set_start_sign(successor_start_sign(claim.get()));

  auto platform = platform::gtk::GtkPlatform::create(*context);
  if (!platform.ok()) fatal("error while running the application: " + platform.error().message);
  platform::gtk::GtkPlatform& loop = **platform;
  running = &loop;
  loop.hold_instance_claim(std::move(claim));
  // A click on one of the shell's notifications brings the window forward.
  platform::gtk::set_notification_activation([&loop](const std::string& token) {
    loop.post_to_main([&loop, token] { loop.present_windows(token); });
  });

  bridge::GrantCheck grants = bridge::grant_check_from(context->grants);
  if (additions.wrap_grants) grants = additions.wrap_grants(std::move(grants));
  auto made_bridge =
      set_up_bridge(loop, *context, std::move(grants), std::move(additions.services));
  if (!made_bridge.ok())
    fatal("error while running the application: " + made_bridge.error().message);
  bridge::PageBridge& page_bridge = **made_bridge;
  // The engine's side of the bridge, attached to every window the loop creates.
  platform::gtk::BridgeTransport transport(loop.web_context(), page_bridge);
  loop.on_window_created = [&transport](platform::gtk::MainWindow& window) {
    // Each window holds one webview bearing the window's label.
    transport.attach(window.webview(), window.label(), window.label());
  };
  update::set_page_resources_release([&page_bridge] { page_bridge.clear_resources(); });
  if (additions.retry_schedule) loop.retry_schedule = std::move(*additions.retry_schedule);
  for (auto& [path, answer] : additions.keyless_endpoints)
    transport.add_keyless_endpoint(path, std::move(answer));

  const scripts::PageScripts page_scripts = scripts::make_page_scripts(settings.version);
  platform::gtk::LoopHandlers handlers;
  handlers.on_ready = [&] {
    // The window exists and loads the panel: a previous version waiting on
    // this start may let go of its way back.
    shell::Platform& platform = loop;
    platform.announce_started();
    if (additions.after_start) additions.after_start();
    return startup_hook(loop, settings, page_scripts);
  };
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
  handlers.on_exit = [&loop](int) {
    update::release_page_resources();
    loop.give_up_instance_name();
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
