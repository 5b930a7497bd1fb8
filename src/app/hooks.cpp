#include "app/hooks.h"

#include <thread>

#include "app/services/services.h"
#include "base/json.h"
#include "shell/settings/shell_settings.h"
#include "update/buscar_actualizacion.h"

namespace qos::app {
namespace {

// The running application as the update task sees it. Built on the main thread.
update::UpdateTaskApp update_task_app(shell::Platform& platform,
                                      const shell::ShellSettings& settings) {
  update::UpdateTaskApp app;
  const Json& services = settings.service_settings;
  app.updater_settings = services.contains("updater") ? services["updater"] : Json();
  app.version = settings.version;
  app.extra_trusted_pem = settings.deployment.extra_trusted_cert_pem;
  app.limits = update_transfer_limits(settings.deployment);
  auto* loop = &platform;
  app.run_privileged = pkexec_runner(settings.deployment);
  app.relaunch.on_main_thread = [main = std::this_thread::get_id()] {
    return std::this_thread::get_id() == main;
  };
  // The loop ends on the main thread; its exit event then starts the new
  // process. A loop that no longer runs says so, and the relaunch happens
  // from the calling thread.
  app.relaunch.request_exit = [loop](int code) { return loop->post_exit_request(code); };
  app.relaunch.clear_resources = update::release_page_resources;
  app.relaunch.replace_process = [loop] {
    loop->give_up_instance_name();
    update::replace_process();
  };
  return app;
}

}  // namespace

Result<void> startup_hook(shell::Platform& platform, const shell::ShellSettings& settings,
                          const scripts::PageScripts& scripts) {
  // First, and detached: the update task never delays the page scripts.
  update::start_buscar_actualizacion(update_task_app(platform, settings));
  auto find = [&platform](std::string_view label) -> std::optional<scripts::WebviewPlacement> {
    // A window the platform has facts for exists; each holds exactly one
    // webview bearing the window's label.
    if (!platform.window_facts(label)) return std::nullopt;
    return scripts::WebviewPlacement{std::string(label), {std::string(label)}};
  };
  auto evaluate = [&platform](std::string_view label, const std::string& text) {
    platform.evaluate_script(label, text);
  };
  scripts::inject_at_startup(scripts, find, evaluate);
  return success();
}

void page_load_hook(shell::Platform& platform, const scripts::PageScripts& scripts,
                    std::string_view webview_label, const shell::PageLoad& load) {
  std::string label(webview_label);
  scripts::inject_on_page_load(
      scripts, {load.url, load.finished},
      [&platform, &label](const std::string& text) { platform.evaluate_script(label, text); });
}

}  // namespace qos::app
