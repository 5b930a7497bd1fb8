#include "platform/gtk/file_manager.h"

#include <gio/gio.h>

namespace qos::platform::gtk {
namespace {

// A file manager that does not answer must not hold the calling task for long.
constexpr int kCallTimeoutMs = 5000;

}  // namespace

Result<void> show_items_in_file_manager(const std::vector<std::string>& file_uris) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string message = error->message;
    g_error_free(error);
    return make_error(message);
  }

  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const std::string& uri : file_uris) g_variant_builder_add(&uris, "s", uri.c_str());

  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    // Remote errors arrive with their D-Bus name prefixed; the page gets the text only.
    g_dbus_error_strip_remote_error(error);
    std::string message = error->message;
    g_error_free(error);
    return make_error(message);
  }
  g_variant_unref(reply);
  return {};
}

}  // namespace qos::platform::gtk
