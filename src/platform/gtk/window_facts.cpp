// The window service's facts, read from the GTK window on the main thread.
#include <gtk/gtk.h>

#include <cstring>

#include "platform/gtk/gtk_platform.h"

namespace qos::platform::gtk {

namespace {

using shell::MonitorFacts;
using shell::PhysicalPosition;
using shell::PhysicalSize;

// GTK counts in logical pixels, the facts in physical ones: (10, 20) at scale 2 becomes (20, 40).
// Negative coordinates are kept, as a window can lie partly off the screen.
PhysicalPosition position(int x, int y, int scale) { return {x * scale, y * scale}; }

// 800 by 600 at scale 2 becomes 1600 by 1200. Negative values become 0, since the cast to unsigned
// would turn -1 into 4294967295.
PhysicalSize size(int width, int height, int scale) {
  auto clamp = [](int v) { return static_cast<std::uint32_t>(v < 0 ? 0 : v); };
  return {clamp(width * scale), clamp(height * scale)};
}

// Converts with the monitor's own scale, which can differ from that of the window or of another
// monitor.
MonitorFacts monitor_facts(GdkMonitor* monitor) {
  MonitorFacts facts;
  int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  GdkRectangle work;
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  const char* maker = gdk_monitor_get_manufacturer(monitor);
  // Maker and model are joined with a space, and a model alone is used as it is. A maker without a
  // model leaves the name unset.
  if (maker != nullptr && model != nullptr) {
    facts.name = std::string(maker) + " " + model;
  } else if (model != nullptr) {
    facts.name = model;
  }
  facts.position = position(geometry.x, geometry.y, scale);
  facts.size = size(geometry.width, geometry.height, scale);
  facts.work_area_position = position(work.x, work.y, scale);
  facts.work_area_size = size(work.width, work.height, scale);
  facts.scale_factor = scale;
  return facts;
}

// Either sign of a dark style is enough: the preference flag, or a theme name ending in "-dark" or
// ":dark". "Adwaita-dark" therefore counts as dark even with the flag off. SystemAppearance writes
// the same two settings, so a theme it imposes shows up here.
std::string theme_of(GtkWidget* widget) {
  GtkSettings* settings = gtk_widget_get_settings(widget);
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme, nullptr);
  bool dark = prefer_dark || (theme != nullptr && g_str_has_suffix(theme, "-dark")) ||
              (theme != nullptr && g_str_has_suffix(theme, ":dark"));
  g_free(theme);
  return dark ? "dark" : "light";
}

}  // namespace

// An unknown label gives no facts at all. For a known window the facts come from the GTK widget
// and, once it is realized, from its GdkWindow.
std::optional<shell::WindowFacts> GtkPlatform::window_facts(std::string_view window_label) {
  MainWindow* main = window(window_label);
  if (main == nullptr) return std::nullopt;
  GtkWindow* gtk_window = main->window();
  GtkWidget* widget = GTK_WIDGET(gtk_window);
  // Null until the widget is realized; the branch below depends on it.
  GdkWindow* gdk = gtk_widget_get_window(widget);
  int scale = gtk_widget_get_scale_factor(widget);

  shell::WindowFacts facts;
  const char* title = gtk_window_get_title(gtk_window);
  facts.title = title != nullptr ? title : "";
  facts.scale_factor = scale;
  facts.focused = gtk_window_is_active(gtk_window);
  facts.maximized = gtk_window_is_maximized(gtk_window);
  facts.visible = gtk_widget_is_visible(widget);
  facts.decorated = gtk_window_get_decorated(gtk_window);
  facts.resizable = gtk_window_get_resizable(gtk_window);
  // Follows resizable, so a window of fixed size is reported as not maximizable.
  facts.maximizable = facts.resizable;
  facts.closable = gtk_window_get_deletable(gtk_window);
  facts.enabled = gtk_widget_is_sensitive(widget);
  facts.theme = theme_of(widget);
  // Minimized, fullscreen and always-on-top are known only to the GdkWindow; without one they keep
  // their defaults.
  if (gdk != nullptr) {
    GdkWindowState state = gdk_window_get_state(gdk);
    facts.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    facts.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    facts.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0;
    int x = 0, y = 0;
    // The origin is that of the content in screen coordinates, while the frame extents below take
    // in the window manager's title bar and borders.
    gdk_window_get_origin(gdk, &x, &y);
    facts.inner_position = position(x, y, scale);
    facts.inner_size = size(gdk_window_get_width(gdk), gdk_window_get_height(gdk), scale);
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    facts.outer_position = position(frame.x, frame.y, scale);
    facts.outer_size = size(frame.width, frame.height, scale);
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
    if (monitor != nullptr) facts.current_monitor = monitor_facts(monitor);
  } else {
    // Before realization only a size is available, so inner and outer size are the same and the
    // positions and current monitor stay at their defaults.
    int width = 0, height = 0;
    gtk_window_get_size(gtk_window, &width, &height);
    facts.inner_size = facts.outer_size = size(width, height, scale);
  }
  GtkWidget* view = GTK_WIDGET(main->webview());
  int vx = 0, vy = 0;
  // Maps the webview's top left corner into the window: below a menu bar 30 logical pixels high,
  // at scale 2, it is (0, 60). If GTK cannot translate, the zeros set above remain.
  gtk_widget_translate_coordinates(view, widget, 0, 0, &vx, &vy);
  facts.webview_position = position(vx, vy, scale);
  facts.webview_size =
      size(gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view), scale);
  return facts;
}

// Without a display the facts come back with their defaults.
shell::ScreenFacts GtkPlatform::screen_facts() {
  shell::ScreenFacts facts;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return facts;
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i)
    if (GdkMonitor* m = gdk_display_get_monitor(display, i))
      facts.monitors.push_back(monitor_facts(m));
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  // Without a window manager's choice, the first monitor stands in.
  if (primary == nullptr && count > 0) primary = gdk_display_get_monitor(display, 0);
  // The primary monitor is also in the list above; it is read a second time here to stand on its
  // own.
  if (primary != nullptr) facts.primary = monitor_facts(primary);
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      // The pointer position is converted with the primary monitor's scale, whichever monitor the
      // pointer is on: (100, 50) at scale 2 gives (200, 100). Without a monitor the factor is 1.
      int scale = primary != nullptr ? gdk_monitor_get_scale_factor(primary) : 1;
      facts.cursor = position(x, y, scale);
    }
  }
  return facts;
}

// False means that no window has this label. True means that the change was requested; the window
// manager carries it out later and may decline, so the maximized state need not have changed on
// return.
bool GtkPlatform::toggle_maximize(std::string_view window_label) {
  MainWindow* main = window(window_label);
  if (main == nullptr) return false;
  if (gtk_window_is_maximized(main->window())) {
    gtk_window_unmaximize(main->window());
  } else {
    gtk_window_maximize(main->window());
  }
  return true;
}

}  // namespace qos::platform::gtk
