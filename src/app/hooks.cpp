#include "app/hooks.h"

#include <thread>

#include "app/running_instance.h"
#include "app/shell_services.h"
#include "update/buscar_actualizacion.h"

namespace qos::app {
namespace {

// The running application as the update task sees it. Built on the main thread.
update::UpdateTaskApp update_task_app(platform::gtk::GtkPlatform& platform) {
  update::UpdateTaskApp app;
  const Json& services = platform.settings().service_settings;
  app.updater_settings = services.contains("updater") ? services["updater"] : Json();
  app.version = platform.settings().version;
  auto* loop = &platform;
  app.run_privileged = main_thread_privileged_runner(platform);
  app.relaunch.on_main_thread = [main = std::this_thread::get_id()] {
    return std::this_thread::get_id() == main;
  };
  // The loop ends on the main thread; its exit event then starts the new
  // process. Once the loop is gone a posted task never runs, but by then the
  // process is ending anyway.
  app.relaunch.request_exit = [loop](int code) {
    loop->post_to_main([loop, code] { loop->request_exit(code); });
    return true;
  };
  app.relaunch.replace_process = [] {
    give_up_running_instance();
    update::replace_process();
  };
  return app;
}

}  // namespace

Result<void> startup_hook(platform::gtk::GtkPlatform& platform, const scripts::PageScripts& scripts) {
  // First, and detached: the update task never delays the page scripts.
  update::start_buscar_actualizacion(update_task_app(platform));
  auto find = [&platform](std::string_view label) -> std::optional<scripts::WebviewPlacement> {
    platform::gtk::MainWindow* window = platform.window(label);
    if (window == nullptr) return std::nullopt;
    // Each window holds exactly one webview bearing the window's label.
    return scripts::WebviewPlacement{window->label(), {window->label()}};
  };
  auto evaluate = [&platform](std::string_view label, const std::string& text) {
    platform.evaluate_script(label, text);
  };
  scripts::inject_at_startup(scripts, find, evaluate);
  return success();
}

void page_load_hook(platform::gtk::GtkPlatform& platform, const scripts::PageScripts& scripts,
                    std::string_view webview_label, const shell::PageLoad& load) {
  std::string label(webview_label);
  scripts::inject_on_page_load(scripts, {load.url, load.finished},
                               [&platform, &label](const std::string& text) {
                                 platform.evaluate_script(label, text);
                               });
}

}  // namespace qos::app
