#include "platform/gtk/system_appearance.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/gtk/guarded.h"

namespace qos::platform::gtk {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// The first read holds the start up at most this long, so that a slow portal
// does not keep the window away; a portal that comes later is read when it
// appears on the bus.
constexpr int kStartReadTimeoutMs = 2000;

constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";
constexpr const char* kThemeName = "gtk-theme-name";
constexpr const char* kDarkVariantSuffix = "-dark";

// Read answers the value inside a second variant; ReadOne and the signal
// give it inside one. Anything but a number is no answer.
std::optional<std::uint32_t> setting_value(GVariant* value) {
  GVariant* current = g_variant_ref(value);
  for (int depth = 0; depth < 2 && g_variant_is_of_type(current, G_VARIANT_TYPE_VARIANT); ++depth) {
    GVariant* inner = g_variant_get_variant(current);
    g_variant_unref(current);
    current = inner;
  }
  std::optional<std::uint32_t> number;
  if (g_variant_is_of_type(current, G_VARIANT_TYPE_UINT32)) number = g_variant_get_uint32(current);
  g_variant_unref(current);
  return number;
}

GVariant* call_sync(GDBusConnection* bus, const char* method, GError** error) {
  return g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, kSettingsInterface, method,
                                     g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                                     G_DBUS_CALL_FLAGS_NONE, kStartReadTimeoutMs, nullptr, error);
}

struct ReadStep {
  SystemAppearance* self;
  bool read_one;
};

}  // namespace

SystemAppearance::SystemAppearance(std::optional<shell::Theme> configured)
    : configured_(configured) {}

SystemAppearance::~SystemAppearance() {
  if (cancellable_ != nullptr) {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  if (bus_ != nullptr) g_object_unref(bus_);
}

std::unique_ptr<SystemAppearance> SystemAppearance::start(std::optional<shell::Theme> configured) {
  std::unique_ptr<SystemAppearance> appearance(new SystemAppearance(configured));
  // A configured theme wins over the desktop: nothing to ask it then.
  if (!configured) appearance->follow_desktop();
  appearance->apply();
  return appearance;
}

void SystemAppearance::follow_desktop() {
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus_ == nullptr) return;
  cancellable_ = g_cancellable_new();
  // Subscribed before the read, so no change falls between the two.
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kNamespace,
      G_DBUS_SIGNAL_FLAGS_NONE, &SystemAppearance::on_setting_changed, this, nullptr);

  // ReadOne where the portal has it; Debian 12's has only Read.
  GError* error = nullptr;
  GVariant* reply = call_sync(bus_, "ReadOne", &error);
  if (reply == nullptr && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
    g_clear_error(&error);
    reply = call_sync(bus_, "Read", &error);
  }
  g_clear_error(&error);
  if (reply != nullptr) {
    GVariant* value = g_variant_get_child_value(reply, 0);
    take_value(value);
    g_variant_unref(value);
    g_variant_unref(reply);
  }
  // A portal started later, or started anew, is read again.
  watch_ =
      g_bus_watch_name_on_connection(bus_, kPortalName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     &SystemAppearance::on_portal_appeared, nullptr, this, nullptr);
}

void SystemAppearance::read_async(bool read_one) {
  g_dbus_connection_call(bus_, kPortalName, kPortalPath, kSettingsInterface,
                         read_one ? "ReadOne" : "Read", g_variant_new("(ss)", kNamespace, kKey),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_,
                         &SystemAppearance::on_read, new ReadStep{this, read_one});
}

void SystemAppearance::on_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ReadStep> step(static_cast<ReadStep*>(data));
  guarded([&] {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) {
      // Cancelled: the appearance is gone, `self` with it.
      bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      bool no_read_one = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
      g_error_free(error);
      if (!cancelled && no_read_one && step->read_one) step->self->read_async(false);
      return;
    }
    GVariant* value = g_variant_get_child_value(reply, 0);
    step->self->take_value(value);
    g_variant_unref(value);
    g_variant_unref(reply);
  });
}

void SystemAppearance::on_setting_changed(GDBusConnection*, const gchar*, const gchar*,
                                          const gchar*, const gchar*, GVariant* parameters,
                                          gpointer self) {
  guarded([&] {
    // The bus checks nothing of a signal's body.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
    if (std::strcmp(name_space, kNamespace) == 0 && std::strcmp(key, kKey) == 0)
      static_cast<SystemAppearance*>(self)->take_value(value);
    g_variant_unref(value);
  });
}

void SystemAppearance::on_portal_appeared(GDBusConnection*, const gchar*, const gchar*,
                                          gpointer self) {
  guarded([&] { static_cast<SystemAppearance*>(self)->read_async(true); });
}

void SystemAppearance::take_value(GVariant* value) {
  std::optional<std::uint32_t> number = setting_value(value);
  if (!number) return;
  desktop_ = shell::color_scheme_from_setting(*number);
  apply();
}

void SystemAppearance::apply() {
  std::optional<shell::Theme> theme = shell::imposed_theme(configured_, desktop_);
  if (applied_ == theme) return;
  applied_ = theme;
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  if (theme_name_overridden_) {
    gtk_settings_reset_property(settings, kThemeName);
    theme_name_overridden_ = false;
  }
  if (!theme) {
    gtk_settings_reset_property(settings, kPreferDark);
    return;
  }
  g_object_set(settings, kPreferDark, static_cast<gboolean>(*theme == shell::Theme::kDark),
               nullptr);
  if (*theme == shell::Theme::kDark) return;
  // A theme the user chose in its dark variant ("Adwaita-dark") is shown in
  // its light one.
  gchar* name = nullptr;
  g_object_get(settings, kThemeName, &name, nullptr);
  if (name != nullptr && g_str_has_suffix(name, kDarkVariantSuffix)) {
    std::string light(name, std::strlen(name) - std::strlen(kDarkVariantSuffix));
    g_object_set(settings, kThemeName, light.c_str(), nullptr);
    theme_name_overridden_ = true;
  }
  g_free(name);
}

}  // namespace qos::platform::gtk
