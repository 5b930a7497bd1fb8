/*
 * Turns a list of submenus into a tree of GTK widgets. build_menu_bar makes one titled item with a
 * drop-down menu per submenu, and build_item supplies the entries. An entry that can be activated
 * carries its action to on_activate, which passes it to the one handler they all share. The bar is
 * returned with a floating reference, so the container it is added to takes ownership.
 */
#include "platform/gtk/menu_bar.h"

#include "platform/gtk/guarded.h"

namespace qos::platform::gtk {
namespace {

struct ItemData {
  const MenuHandler* handler;
  shell::MenuAction action;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  guarded([item] { (*item->handler)(item->action); });
}

// Command and Control both become Control, so Command-Shift gives Control+Shift while
// Command-Control gives Control+Mod1.
GdkModifierType modifiers_of(const shell::KeyEquivalent& keys) {
  int mods = 0;
  if (keys.command || keys.control) mods |= GDK_CONTROL_MASK;
  if (keys.shift) mods |= GDK_SHIFT_MASK;
  // Command-Control-F needs a second modifier besides Control here.
  if (keys.option || (keys.command && keys.control)) mods |= GDK_MOD1_MASK;
  return static_cast<GdkModifierType>(mods);
}

GtkWidget* build_item(const shell::MenuItem& item, GtkAccelGroup* accel_group,
                      const MenuHandler* handler) {
  if (item.separator) return gtk_separator_menu_item_new();
  GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
  if (item.action == shell::MenuAction::kServices) {
    // The desktop has no Services menu; the item stays as a disabled entry.
    gtk_widget_set_sensitive(widget, FALSE);
    // Returning here leaves the entry with no signal handler and no accelerator.
    return widget;
  }
  // The signal connection owns this allocation: the lambda below frees it when the connection
  // goes, at the latest with the widget, so nothing else may delete it.
  auto* data = new ItemData{handler, item.action};
  g_signal_connect_data(
      widget, "activate", G_CALLBACK(on_activate), data,
      [](gpointer d, GClosure*) { delete static_cast<ItemData*>(d); }, GConnectFlags(0));
  if (!item.keys.empty()) {
    gtk_widget_add_accelerator(widget, "activate", accel_group,
                               gdk_unicode_to_keyval(item.keys.key), modifiers_of(item.keys),
                               GTK_ACCEL_VISIBLE);
  }
  return widget;
}

}  // namespace

GtkWidget* build_menu_bar(const std::vector<shell::Submenu>& menus, GtkAccelGroup* accel_group,
                          const MenuHandler* handler) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& submenu : menus) {
    GtkWidget* top = gtk_menu_item_new_with_label(submenu.title.c_str());
    gtk_widget_set_name(top, submenu.id.c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accel_group);
    for (const auto& item : submenu.items)
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(item, accel_group, handler));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

}  // namespace qos::platform::gtk
