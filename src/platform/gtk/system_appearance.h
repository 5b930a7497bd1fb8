#pragma once

#include <gio/gio.h>

#include <memory>
#include <optional>

#include "shell/settings/appearance.h"

namespace qos::platform::gtk {

// Keeps GTK's settings, and with them every window, its menu bar and the
// pages' `prefers-color-scheme`, on the theme the shell should show: the
// window's configured theme, else the dark or light style the desktop
// publishes through its portal (followed while the shell runs), else GTK's
// own settings. GTK 3 does not ask the portal by itself. Main thread only.
class SystemAppearance {
 public:
  // After GTK is initialised, before the first window.
  static std::unique_ptr<SystemAppearance> start(std::optional<shell::Theme> configured);
  ~SystemAppearance();
  SystemAppearance(const SystemAppearance&) = delete;
  SystemAppearance& operator=(const SystemAppearance&) = delete;

 private:
  explicit SystemAppearance(std::optional<shell::Theme> configured);
  void follow_desktop();
  void read_async(bool read_one);
  void take_value(GVariant* value);
  void apply();

  static void on_read(GObject* source, GAsyncResult* result, gpointer step);
  static void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant* parameters, gpointer self);
  static void on_portal_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);

  std::optional<shell::Theme> configured_;
  shell::ColorScheme desktop_ = shell::ColorScheme::kNoPreference;
  // What apply() last put in place; none is GTK's own settings.
  std::optional<std::optional<shell::Theme>> applied_;
  bool theme_name_overridden_ = false;

  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  guint subscription_ = 0;
  guint watch_ = 0;
};

}  // namespace qos::platform::gtk
