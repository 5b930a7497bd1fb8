#pragma once

#include <string>
#include <vector>

namespace qos::shell {

// The standard actions the menu items stand for; the platform layer maps
// each to what its window system does for it.
enum class MenuAction {
  kAbout,
  kServices,
  kHide,
  kHideOthers,
  kQuit,
  kCloseWindow,
  kUndo,
  kRedo,
  kCut,
  kCopy,
  kPaste,
  kSelectAll,
  kToggleFullScreen,
  kMinimize,
  kZoom,
};

// A key equivalent: `command` is the primary modifier (Command on macOS,
// Control elsewhere); `control` is the extra Control of Command-Control-F.
struct KeyEquivalent {
  char key = 0;  // lower-case letter; 0 when the item has none
  bool command = false;
  bool shift = false;
  bool option = false;
  bool control = false;
  bool empty() const { return key == 0; }
};

struct MenuItem {
  bool separator = false;
  std::string label;
  MenuAction action = MenuAction::kAbout;
  KeyEquivalent keys;
};

struct Submenu {
  std::string id;  // fixed identifiers for the window and help menus
  std::string title;
  std::vector<MenuItem> items;
};

inline constexpr std::string_view kWindowMenuId = "qos.window-menu";
inline constexpr std::string_view kHelpMenuId = "qos.help-menu";

// The six submenus in order. `app_name` is the name the system reports for
// the running application; it is trimmed before use.
std::vector<Submenu> standard_app_menu(std::string_view package_name, std::string_view app_name);

// "About Quintara OS", or the bare word when the name is empty.
std::string label_with_app_name(std::string_view word, std::string_view app_name);

}  // namespace qos::shell
