#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/gtk/main_window.h"
#include "platform/gtk/single_instance.h"
#include "platform/gtk/system_appearance.h"
#include "shell/page_load.h"
#include "shell/platform.h"
#include "shell/unreachable/retry_schedule.h"

namespace qos::shell {
struct CompiledContext;
struct ShellSettings;
}  // namespace qos::shell

namespace qos::platform::gtk {

// What the run loop calls back with. All calls come on the main thread.
struct LoopHandlers {
  // Ready: the windows of the settings exist. An error ends the process.
  std::function<Result<void>()> on_ready;
  std::function<void(std::string_view webview_label, const shell::PageLoad&)> on_page_load;
  std::function<void(std::string_view window_label, const shell::DragEvent&)> on_drag;
  // Exit: the loop has ended and the windows are gone.
  std::function<void(int exit_code)> on_exit;
};

// The GTK main loop and the shell's windows.
class GtkPlatform final : public shell::Platform {
 public:
  // Initialises GTK and the webview runtime. The context outlives the platform.
  static Result<std::unique_ptr<GtkPlatform>> create(const shell::CompiledContext& context);
  ~GtkPlatform() override;

  // Runs the loop on the calling thread until an exit; returns the code.
  int run(LoopHandlers handlers);

  void post_to_main(std::function<void()> task) override;
  void evaluate_script(std::string_view webview_label, std::string script) override;
  bool request_exit(int code) override;
  bool post_exit_request(int code) override;
  // window_facts.cpp
  std::optional<shell::WindowFacts> window_facts(std::string_view window_label) override;
  shell::ScreenFacts screen_facts() override;
  bool toggle_maximize(std::string_view window_label) override;
  void post_notification(const shell::DesktopNotification& notification) override;
  Result<void> show_items_in_file_manager(const std::vector<std::string>& file_uris) override;
  void give_up_instance_name() override;
  void announce_started() override;

  // Holds the running-instance claim made before the platform existed, so
  // that give_up_instance_name() gives it up. Main thread, before run().
  void hold_instance_claim(std::unique_ptr<SingleInstance> claim);

  MainWindow* window(std::string_view label);
  // Brings the windows to the front: un-minimised, raised and focused. The
  // token is the one the desktop gave the request (a startup notification id
  // or an activation token), empty when there was none.
  void present_windows(const std::string& token);
  WebKitWebContext* web_context() const { return context_; }
  const shell::ShellSettings& settings() const { return settings_; }

  // Called for each window right after it is built, before it loads its
  // address: the place where the page bridge attaches itself.
  std::function<void(MainWindow&)> on_window_created;
  // When a window tries a failed load again. Main thread, before run().
  shell::RetrySchedule retry_schedule = shell::RetrySchedule::standard();

 private:
  GtkPlatform(const shell::ShellSettings& settings, WebKitWebContext* context);
  void on_ready();

  const shell::ShellSettings& settings_;
  WebKitWebContext* context_;
  LoopHandlers handlers_;
  std::vector<std::unique_ptr<MainWindow>> windows_;
  std::unique_ptr<SystemAppearance> appearance_;
  std::unique_ptr<SingleInstance> instance_claim_;
  std::atomic<bool> running_{false};
  bool exit_requested_ = false;
  int exit_code_ = 0;
};

}  // namespace qos::platform::gtk
