"""The shell as assistive technology reads it over the accessibility bus:
the application's name, the menus with their labels, the page's named
controls, and the menu bar reached from the keyboard and left again."""

import unittest

from desktop_session import AccessibleTree
from harness import ShellTestCase
import pages

APP_NAME = "Quintara OS"
MENUS = [
    {"name": "Quintara OS", "items": ["About Quintara OS", "Services", "Hide Quintara OS",
                                      "Hide Others", "Quit Quintara OS"]},
    {"name": "File", "items": ["Close Window"]},
    {"name": "Edit", "items": ["Undo", "Redo", "Cut", "Copy", "Paste", "Select All"]},
    {"name": "View", "items": ["Toggle Full Screen"]},
    {"name": "Window", "items": ["Minimize", "Zoom", "Close Window"]},
    {"name": "Help", "items": []},
]
PAGE = [("heading", "Pedidos del día"), ("entry", "Cliente"), ("push button", "Buscar pedidos")]

ACCESO_PAGE = pages.page("accessibility/acceso.html")

# The bridge is on: assistive technology needs it.
WITH_ACCESSIBILITY = {"NO_AT_BRIDGE": None}


def menus(snapshot):
    return [{"name": m["name"], "items": m["items"]} for m in snapshot["menus"]]


def page(snapshot):
    return [(e["role"], e["name"]) for e in snapshot["page"]]


def focused(snapshot):
    return [(e["role"], e["name"]) for e in snapshot["page"] if e["focused"]]


def open_menus(snapshot):
    return [m["name"] for m in snapshot["menus"] if m["open"]]


def read_tree(test, shell, env=None):
    """Waits until the page's controls are in the tree and answers it."""
    tree = AccessibleTree(shell.pid, env=env)
    test.addCleanup(tree.close)
    snapshot = tree.wait_for(lambda s: s.get("found") and len(page(s)) >= len(PAGE), 40,
                             "the page's controls in the accessible tree")
    return tree, snapshot


def check_tree(test, snapshot):
    test.assertEqual(snapshot["name"], APP_NAME)
    test.assertEqual(menus(snapshot), MENUS)
    test.assertEqual(page(snapshot), PAGE)


class AccessibilityTest(ShellTestCase):
    def setUp(self):
        self.require_display()

    def test_named_application_menus_and_page_and_the_menu_bar_from_the_keyboard(self):
        _, shell = self.open_test_page("acceso", ACCESO_PAGE, extra_env=WITH_ACCESSIBILITY)
        shell.wait_window()
        tree, snapshot = read_tree(self, shell)
        check_tree(self, snapshot)

        shell.focus()
        tree.wait_for(lambda s: focused(s) == [("entry", "Cliente")] and not open_menus(s), 20,
                      "the focused field")
        # F10 opens the first menu; Escape closes it and gives the page its
        # focus back.
        shell.key("F10")
        tree.wait_for(lambda s: open_menus(s) == [APP_NAME], 20, "the application menu open")
        shell.key("Escape")
        tree.wait_for(lambda s: focused(s) == [("entry", "Cliente")] and not open_menus(s), 20,
                      "the page's focus back after Escape")


if __name__ == "__main__":
    unittest.main()
