/*
 * Builds the application's menu bar as plain data: an ordered list of submenus whose items carry a
 * label, an action and a key equivalent. standard_app_menu fills it through the small item,
 * separator and cmd builders, and gets the labels that name the application from
 * label_with_app_name. No state is kept, so each call returns a fresh list.
 */
#include "shell/menu/app_menu.h"

namespace qos::shell {
namespace {

MenuItem item(std::string label, MenuAction action, KeyEquivalent keys = {}) {
  return MenuItem{false, std::move(label), action, keys};
}

// The action is filler, since that field has no empty value. Test `separator` before reading
// `action`, or a divider looks like About.
MenuItem separator() { return MenuItem{true, {}, MenuAction::kAbout, {}}; }

KeyEquivalent cmd(char key) { return KeyEquivalent{key, true, false, false, false}; }

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto first = s.find_first_not_of(ws);
  // Text of blanks alone has no character to keep, and substr from npos would throw.
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(ws);
  return s.substr(first, last - first + 1);
}

}  // namespace

// Trimming the joined text drops the blank left by an empty name: "Quit" and "" give "Quit ", then
// "Quit".
std::string label_with_app_name(std::string_view word, std::string_view app_name) {
  std::string label = std::string(word) + " " + std::string(app_name);
  return std::string(trim(label));
}

std::vector<Submenu> standard_app_menu(std::string_view package_name, std::string_view app_name) {
  std::vector<Submenu> menus;
  // Braced keys list key, command, shift, option and control in that order, so {'h', true, false,
  // true, false} is Command-Option-H.
  menus.push_back(
      {"qos.app-menu",
       std::string(package_name),
       {item(label_with_app_name("About", app_name), MenuAction::kAbout), separator(),
        item("Services", MenuAction::kServices), separator(),
        item(label_with_app_name("Hide", app_name), MenuAction::kHide, cmd('h')),
        item("Hide Others", MenuAction::kHideOthers, {'h', true, false, true, false}), separator(),
        item(label_with_app_name("Quit", app_name), MenuAction::kQuit, cmd('q'))}});
  menus.push_back(
      {"qos.file-menu", "File", {item("Close Window", MenuAction::kCloseWindow, cmd('w'))}});
  menus.push_back(
      {"qos.edit-menu",
       "Edit",
       {item("Undo", MenuAction::kUndo, cmd('z')),
        item("Redo", MenuAction::kRedo, {'z', true, true, false, false}), separator(),
        item("Cut", MenuAction::kCut, cmd('x')), item("Copy", MenuAction::kCopy, cmd('c')),
        item("Paste", MenuAction::kPaste, cmd('v')),
        item("Select All", MenuAction::kSelectAll, cmd('a'))}});
  menus.push_back({"qos.view-menu",
                   "View",
                   {item("Toggle Full Screen", MenuAction::kToggleFullScreen,
                         {'f', true, false, false, true})}});
  menus.push_back(
      {std::string(kWindowMenuId),
       "Window",
       {item("Minimize", MenuAction::kMinimize, cmd('m')), item("Zoom", MenuAction::kZoom),
        separator(), item("Close Window", MenuAction::kCloseWindow, cmd('w'))}});
  menus.push_back({std::string(kHelpMenuId), "Help", {}});
  return menus;
}

}  // namespace qos::shell
