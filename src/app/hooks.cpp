#include "app/hooks.h"

namespace qos::app {

Result<void> startup_hook(platform::gtk::GtkPlatform& platform, const scripts::PageScripts& scripts) {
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
