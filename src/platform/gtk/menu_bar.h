#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <vector>

#include "shell/menu/app_menu.h"

namespace qos::platform::gtk {

using MenuHandler = std::function<void(shell::MenuAction)>;

// Renders the portable menu as a GTK menu bar; key equivalents become
// accelerators of `accel_group` (Command maps to Control). The handler must
// outlive the menu bar.
GtkWidget* build_menu_bar(const std::vector<shell::Submenu>& menus, GtkAccelGroup* accel_group,
                          const MenuHandler* handler);

}  // namespace qos::platform::gtk
