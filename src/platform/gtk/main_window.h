#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/drag_sequence.h"
#include "shell/page_load.h"
#include "shell/settings/window_settings.h"
#include "shell/unreachable/panel_reach.h"

namespace qos::shell {
struct ShellSettings;
}  // namespace qos::shell

namespace qos::platform::gtk {

class UnreachableView;

struct WindowCallbacks {
  std::function<void(const shell::PageLoad&)> on_page_load;
  std::function<void(const shell::DragEvent&)> on_drag;
  std::function<void()> on_destroyed;
  std::function<void()> on_quit;
};

// One window whose whole content is one webview, both with the entry's
// label. Lives on the main thread.
class MainWindow {
 public:
  static Result<std::unique_ptr<MainWindow>> create(const shell::ShellSettings& settings,
                                                    const shell::WindowSettings& entry,
                                                    WebKitWebContext* context,
                                                    WindowCallbacks callbacks,
                                                    shell::RetrySchedule retry_schedule);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* webview() const { return webview_; }

  // Before the first document commits, scripts wait in order; right after
  // the first "started" report they run and the queue closes for good.
  void evaluate(std::string script);

  // Starts loading the entry's address.
  void load();

  // What the engine asks about a main-frame or frame navigation.
  void note_navigation(WebKitNavigationAction* action);
  // A key pressed in the window; true when the "can't reach the panel" view
  // took it (F5, Ctrl+R while it shows).
  bool take_key(GdkEventKey* event);

 private:
  MainWindow(std::string label, WindowCallbacks callbacks);
  void build(const shell::ShellSettings& settings, const shell::WindowSettings& entry,
             WebKitWebContext* context, shell::RetrySchedule retry_schedule);
  void run_script(const std::string& script);
  void show_about();
  void on_load_changed(WebKitLoadEvent event);
  void report_failure(std::string domain, int code, const char* uri);
  void end_page_process();
  void drop_unreachable();
  static gboolean handle_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                     gpointer self);
  static gboolean handle_tls_errors(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                    GTlsCertificateFlags, gpointer self);
  void on_drag_motion(GdkDragContext* context, int x, int y, guint time);
  void on_drag_drop(GdkDragContext* context, int x, int y, guint time);
  void on_drag_data(GdkDragContext* context, GtkSelectionData* data, guint time);
  void on_drag_leave();

  static gboolean handle_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
  static gboolean handle_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
  static void handle_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer);
  static void handle_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint,
                               guint, gpointer);

  std::string label_;
  std::string start_url_;
  WindowCallbacks callbacks_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* webview_ = nullptr;
  GtkWidget* about_ = nullptr;  // the About panel while it is open
  std::optional<std::vector<std::string>> pending_scripts_{std::in_place};

  // The "can't reach the panel" view and the decisions behind it (gone with
  // the window's widgets), whether the load under way failed (its "finished"
  // is no page-load report), and the last main-frame navigation the engine
  // asked about, to tell a form submission from a GET.
  std::unique_ptr<UnreachableView> unreachable_;
  std::unique_ptr<shell::PanelReach> reach_;
  bool load_failed_ = false;
  std::string navigation_url_;
  bool navigation_is_get_ = true;

  // Drag state: whether the pointer is inside, where it was last, and the
  // events whose paths are still on their way.
  bool drag_inside_ = false;
  double drag_x_ = 0, drag_y_ = 0;
  shell::DragSequence drag_sequence_;

  // Deferred callbacks hold this weakly and find the window gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qos::platform::gtk
