#include "platform/gtk/gtk_platform.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <future>

#include <gdk/gdkx.h>

#include "platform/gtk/desktop_notifier.h"
#include "platform/gtk/file_manager.h"
#include "platform/gtk/guarded.h"
#include "platform/gtk/local_scheme.h"
#include "platform/gtk/web_context.h"
#include "platform/gtk/window_icons.h"
#include "shell/context/compiled_context.h"
#include "shell/sandbox/sandbox_probe.h"
#include "shell/settings/shell_settings.h"

namespace qos::platform::gtk {
namespace {

// Assistive technology reads the application's name from the accessible
// root, which GTK 3 answers with the program name: the identifier, kept for
// the window class and the desktop's launcher. The root answers the
// application name instead.
void name_accessible_application() {
  AtkObject* root = atk_get_root();
  if (root == nullptr) return;
  ATK_OBJECT_GET_CLASS(root)->get_name = [](AtkObject*) -> const gchar* {
    return g_get_application_name();
  };
}

}  // namespace

GtkPlatform::GtkPlatform(const shell::ShellSettings& settings, WebKitWebContext* context)
    : settings_(settings), context_(context) {}

GtkPlatform::~GtkPlatform() {
  windows_.clear();
  if (context_ != nullptr) g_object_unref(context_);
}

Result<std::unique_ptr<GtkPlatform>> GtkPlatform::create(const shell::CompiledContext& compiled) {
  const shell::ShellSettings& settings = compiled.settings;
  // The probe of the page sandbox takes a few tens of milliseconds; it runs
  // while GTK opens the display.
  std::future<shell::SandboxProbeResult> sandbox_probe =
      std::async(std::launch::async, [] { return shell::probe_web_sandbox(); });
  g_set_application_name(settings.package.name.c_str());
  // Window class and application id are the identifier, so the desktop
  // groups the window with its launcher (StartupWMClass) and finds its icon.
  // GTK initialisation capitalises the class from the program name, so the
  // class is set again after it.
  g_set_prgname(settings.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");
  gdk_set_program_class(settings.identifier.c_str());
  name_accessible_application();
  set_default_window_icons(compiled, settings.identifier);
  // Where the sandbox cannot start, the engine would never start a page
  // process and the window would stay empty: the panel runs without it then.
  const shell::SandboxDecision sandbox = shell::decide_web_sandbox(sandbox_probe.get());
  if (!sandbox.enabled) {
    std::fprintf(stderr, "%s\n", shell::web_sandbox_notice(sandbox).c_str());
    std::fflush(stderr);
  }
  QOS_TRY_ASSIGN(WebKitWebContext * context, create_web_context(settings, sandbox.enabled));
  register_local_scheme(context, compiled);
  std::unique_ptr<GtkPlatform> platform(new GtkPlatform(settings, context));
  // GTK's settings are one for the whole display: the first window's theme
  // is the application's.
  std::optional<shell::Theme> configured;
  for (const auto& entry : settings.windows) {
    if (!entry.create) continue;
    configured = entry.theme;
    break;
  }
  platform->appearance_ = SystemAppearance::start(configured);
  return platform;
}

int GtkPlatform::run(LoopHandlers handlers) {
  handlers_ = std::move(handlers);
  running_ = true;
  post_to_main([this] { on_ready(); });
  gtk_main();
  running_ = false;
  // Exit: release the windows and their webviews, then let the shell finish.
  windows_.clear();
  // Off the screen now: the exit sequence may wait for a new version.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  if (handlers_.on_exit) handlers_.on_exit(exit_code_);
  return exit_code_;
}

void GtkPlatform::on_ready() {
  for (const auto& entry : settings_.windows) {
    if (!entry.create) continue;
    std::string label = entry.label;
    WindowCallbacks callbacks;
    callbacks.on_page_load = [this, label](const shell::PageLoad& load) {
      if (handlers_.on_page_load) handlers_.on_page_load(label, load);
    };
    callbacks.on_drag = [this, label](const shell::DragEvent& event) {
      if (handlers_.on_drag) handlers_.on_drag(label, event);
    };
    callbacks.on_destroyed = [this, label] {
      for (auto& w : windows_) {
        if (w && w->label() == label) {
          // The widget is gone already; drop our handle later, outside the
          // signal that reports it.
          post_to_main([this, label] {
            std::erase_if(windows_, [&](const auto& win) { return win->label() == label; });
          });
        }
      }
      bool any_left = false;
      for (auto& w : windows_)
        if (w && w->window() != nullptr) any_left = true;
      if (!any_left) request_exit(0);
    };
    callbacks.on_quit = [this] { request_exit(0); };
    auto window =
        MainWindow::create(settings_, entry, context_, std::move(callbacks), retry_schedule);
    if (!window.ok()) {
      std::fprintf(stderr, "Failed to setup app: %s\n", window.error().message.c_str());
      std::fflush(stderr);
      _exit(101);
    }
    if (on_window_created) on_window_created(**window);
    (*window)->load();
    windows_.push_back(std::move(window).value());
  }
  if (handlers_.on_ready) {
    auto ready = handlers_.on_ready();
    if (!ready.ok()) {
      std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().message.c_str());
      std::fflush(stderr);
      _exit(101);
    }
  }
}

void GtkPlatform::post_to_main(std::function<void()> task) {
  // Idle sources of one priority run in the order they were added, from any
  // thread, so posted work keeps its order.
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        guarded([data] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      heap, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkPlatform::evaluate_script(std::string_view webview_label, std::string script) {
  if (MainWindow* w = window(webview_label)) w->evaluate(std::move(script));
}

bool GtkPlatform::request_exit(int code) {
  if (!running_) return false;
  if (!exit_requested_) {
    exit_requested_ = true;
    exit_code_ = code;
    gtk_main_quit();
  }
  return true;
}

void GtkPlatform::post_notification(const shell::DesktopNotification& notification) {
  post_desktop_notification(notification);
}

Result<void> GtkPlatform::show_items_in_file_manager(const std::vector<std::string>& file_uris) {
  return gtk::show_items_in_file_manager(file_uris);
}

void GtkPlatform::hold_instance_claim(std::unique_ptr<SingleInstance> claim) {
  instance_claim_ = std::move(claim);
}

void GtkPlatform::give_up_instance_name() {
  // Held before the loop runs, so before any page or update task can ask;
  // never replaced.
  if (instance_claim_) instance_claim_->release();
}

void GtkPlatform::announce_started() {
  if (instance_claim_) instance_claim_->take_started_name();
}

void GtkPlatform::present_windows(const std::string& token) {
  for (auto& w : windows_) {
    GtkWindow* window = w ? w->window() : nullptr;
    if (window == nullptr) continue;
    if (!token.empty()) gtk_window_set_startup_id(window, token.c_str());
    gtk_window_deiconify(window);
    // The request comes from the user's own action (a click on the launcher
    // or on a notification), so it carries the present moment as its time;
    // a window manager that prevents focus stealing then lets it through.
    guint32 time = GDK_CURRENT_TIME;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window))
      time = gdk_x11_get_server_time(gdk_window);
    gtk_window_present_with_time(window, time);
  }
}

bool GtkPlatform::post_exit_request(int code) {
  // A loop that ends after this check drops the task, but its exit event
  // then runs the relaunch that was recorded before the request.
  if (!running_) return false;
  post_to_main([this, code] { request_exit(code); });
  return true;
}

MainWindow* GtkPlatform::window(std::string_view label) {
  for (auto& w : windows_)
    if (w && w->label() == label && w->window() != nullptr) return w.get();
  return nullptr;
}

}  // namespace qos::platform::gtk
