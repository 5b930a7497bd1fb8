/*
 * Builds the shell's own four services directly on the GTK platform. Notification and opener need
 * only settings, while process and updater also keep a reference to the loop, which must therefore
 * outlive them. Exits and relaunches pass through here too, and a relaunch first releases the
 * claim held by the running-instance code.
 */
#include "app/shell_services.h"

#include <unistd.h>

#include <cstdio>
#include <thread>

#include "app/running_instance.h"
#include "bridge/services/notification/notification_service.h"
#include "bridge/services/opener/opener_service.h"
#include "bridge/services/process/process_service.h"
#include "bridge/services/updater/updater_service.h"
#include "platform/gtk/desktop_notifier.h"
#include "platform/gtk/file_manager.h"
#include "update/install/relaunch.h"

namespace qos::app {
namespace {

bridge::Service notification_service(const shell::ShellSettings& settings) {
  // Each notification moves into a detached thread of its own, so nothing waits for it and it must
  // own its data rather than refer to the caller's.
  return bridge::notification::make_notification_service(
      {settings.product_name, settings.identifier},
      [](bridge::notification::DesktopNotification n) {
        // The daemon may be slow to answer; the command has answered already.
        std::thread([n = std::move(n)] { platform::gtk::post_desktop_notification(n); }).detach();
      });
}

// The file manager function is passed as it is, so this service needs no loop.
bridge::Service opener_service(const shell::ShellSettings& settings) {
  return bridge::opener::make_opener_service(bridge::opener::linux_opener_system(
      settings.deployment.opener_program, platform::gtk::show_items_in_file_manager));
}

// Two kinds of ending are offered: request_exit goes through the loop, whereas exit_now and
// relaunch_now bypass it. The restart flag only marks a relaunch as due and ends nothing itself.
bridge::Service process_service(platform::gtk::GtkPlatform& loop) {
  return bridge::process::make_process_service({
      .request_exit = [&loop](int code) { return loop.request_exit(code); },
      .set_restart_flag = [] { update::mark_relaunch_due(); },
      .exit_now =
          [](int code) {
            // Needed because _exit discards whatever stdio still buffers.
            std::fflush(nullptr);
            _exit(code);
          },
      .relaunch_now =
          [] {
            // Must precede the replacement: a new process that found the claim still held would
            // forward to this one and exit.
            give_up_running_instance();
            update::replace_process();
          },
  });
}

bridge::Service updater_service(platform::gtk::GtkPlatform& loop, const shell::ShellSettings& settings) {
  return bridge::updater::make_updater_service({
      .version = settings.version,
      .environment = update::CheckEnvironment::of_running_build,
      .run_privileged = main_thread_privileged_runner(loop),
  });
}

}  // namespace

// Combines the pkexec call with a way to post tasks to the main loop. The task is moved into the
// post, and the loop is held by reference, so the runner must not be used after the loop is
// destroyed.
update::PrivilegedRunner main_thread_privileged_runner(platform::gtk::GtkPlatform& loop) {
  return update::on_main_thread(
      [&loop](std::function<void()> task) { loop.post_to_main(std::move(task)); },
      update::run_with_pkexec);
}

// The push order is the fixed order of the services.
std::vector<bridge::Service> make_shell_services(platform::gtk::GtkPlatform& loop,
                                                 const shell::CompiledContext& context) {
  std::vector<bridge::Service> services;
  services.push_back(notification_service(context.settings));
  services.push_back(opener_service(context.settings));
  services.push_back(process_service(loop));
  services.push_back(updater_service(loop, context.settings));
  return services;
}

}  // namespace qos::app
