#include "platform/gtk/window_icons.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <system_error>

#include "shell/context/compiled_context.h"

namespace qos::platform::gtk {
namespace {

constexpr int kLargerSizes[] = {64, 128};

// One size of the installed icon, found beside the executable as the
// application directory lays it out; null when missing or not that size.
GdkPixbuf* installed_icon(const std::filesystem::path& app_dir, const std::string& identifier,
                          int size) {
  std::string dimension = std::to_string(size) + "x" + std::to_string(size);
  std::filesystem::path path =
      app_dir / "share" / "icons" / "hicolor" / dimension / "apps" / (identifier + ".png");
  int width = 0, height = 0;
  // The header alone tells the size, so an outsized file is never decoded.
  if (gdk_pixbuf_get_file_info(path.c_str(), &width, &height) == nullptr || width != size ||
      height != size)
    return nullptr;
  GdkPixbuf* icon = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (icon != nullptr &&
      (gdk_pixbuf_get_width(icon) != size || gdk_pixbuf_get_height(icon) != size)) {
    g_object_unref(icon);
    return nullptr;
  }
  return icon;
}

}  // namespace

void set_default_window_icons(const shell::CompiledContext& context,
                              const std::string& identifier) {
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), identifier.c_str())) {
    gtk_window_set_default_icon_name(identifier.c_str());
    return;
  }
  // Not registered with the desktop (run from the build tree or from an
  // unpacked application directory, say).
  constexpr int kSize = shell::WindowIcon::kSize;
  GList* icons = g_list_append(
      nullptr, gdk_pixbuf_new_from_data(context.window_icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE,
                                        8, kSize, kSize, kSize * 4, nullptr, nullptr));
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    for (int size : kLargerSizes)
      if (GdkPixbuf* icon = installed_icon(executable.parent_path(), identifier, size))
        icons = g_list_append(icons, icon);
  }
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace qos::platform::gtk
