/*
 * Checks the standard application menu as plain data, without a window system. The main test
 * flattens each item into a short string through describe and compares the menus with a table,
 * order included. The others look for reload entries and for the handling of the application name
 * in labels.
 */
#include "shell/menu/app_menu.h"

#include <gtest/gtest.h>

namespace qos::shell {
namespace {

// "-" is a separator; keys as "cmd+shift+z" etc.
std::string describe(const MenuItem& item) {
  if (item.separator) return "-";
  std::string out = item.label;
  if (!item.keys.empty()) {
    out += " [";
    // The modifiers are written in this fixed order, so the expected strings must use it too:
    // "cmd+opt+h", not "opt+cmd+h".
    if (item.keys.command) out += "cmd+";
    if (item.keys.control) out += "ctrl+";
    if (item.keys.option) out += "opt+";
    if (item.keys.shift) out += "shift+";
    out += item.keys.key;
    out += "]";
  }
  return out;
}

TEST(AppMenu, SubmenusItemsSeparatorsAndKeysInOrder) {
  auto menus = standard_app_menu("Quintara OS", "Quintara OS");
  std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"Quintara OS",
       {"About Quintara OS", "-", "Services", "-", "Hide Quintara OS [cmd+h]",
        "Hide Others [cmd+opt+h]", "-", "Quit Quintara OS [cmd+q]"}},
      {"File", {"Close Window [cmd+w]"}},
      {"Edit",
       {"Undo [cmd+z]", "Redo [cmd+shift+z]", "-", "Cut [cmd+x]", "Copy [cmd+c]", "Paste [cmd+v]",
        "Select All [cmd+a]"}},
      {"View", {"Toggle Full Screen [cmd+ctrl+f]"}},
      {"Window", {"Minimize [cmd+m]", "Zoom", "-", "Close Window [cmd+w]"}},
      {"Help", {}},
  };
  // Stops on a different count, because the loop indexes both lists with the same i.
  ASSERT_EQ(menus.size(), expected.size());
  for (std::size_t i = 0; i < menus.size(); ++i) {
    EXPECT_EQ(menus[i].title, expected[i].first);
    std::vector<std::string> items;
    for (const auto& item : menus[i].items) items.push_back(describe(item));
    EXPECT_EQ(items, expected[i].second) << menus[i].title;
  }
  // Positions 4 and 5 are Window and Help in the table above.
  EXPECT_EQ(menus[4].id, kWindowMenuId);
  EXPECT_EQ(menus[5].id, kHelpMenuId);
}

TEST(AppMenu, NoItemTakesReloadKeys) {
  for (const auto& menu : standard_app_menu("Quintara OS", "Quintara OS"))
    for (const auto& item : menu.items) {
      // The key is checked whatever its modifiers are, and the label separately, so a reload item
      // without a shortcut is found too.
      EXPECT_NE(item.keys.key, 'r') << item.label;
      EXPECT_EQ(item.label.find("Reload"), std::string::npos);
    }
}

TEST(AppMenu, AppNameIsTrimmedAndMayBeEmpty) {
  EXPECT_EQ(label_with_app_name("About", "Quintara OS \n"), "About Quintara OS");
  EXPECT_EQ(label_with_app_name("Quit", ""), "Quit");
  auto menus = standard_app_menu("Quintara OS", "");
  // Items 0 and 7 are About and Quit; their labels follow the second argument, not the first, and
  // keep no trailing space when it is empty.
  EXPECT_EQ(menus[0].items[0].label, "About");
  EXPECT_EQ(menus[0].items[7].label, "Quit");
}

}  // namespace
}  // namespace qos::shell
