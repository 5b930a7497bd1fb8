"""The desktop's dark or light style, as the desktop portal publishes it,
followed at start and while the shell runs: by the page's
`prefers-color-scheme`, the window's theme fact and the menu bar's look.
A stand-in portal on the test's session bus plays the desktop."""

import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from desktop_session import PortalStandIn
from harness import ShellTestCase, wait_until
from pages import page

NAMESPACE, KEY = "org.freedesktop.appearance", "color-scheme"

# Reports at load and at every change of the dark query, with the window's
# theme fact read at that moment through the bridge.
TEMA_PAGE = page("appearance/tema.html")


class AppearanceTest(ShellTestCase):
    def setUp(self):
        self.require_display()

    def start_portal(self, color_scheme, **kwargs):
        portal = PortalStandIn(color_scheme, **kwargs).start()
        self.addCleanup(portal.cleanup)
        return portal

    def reports(self, panel, evento):
        return [r["json"] for r in panel.reports("tema") if r["json"]["evento"] == evento]

    def wait_for_change(self, panel, count, dark):
        """The page's report of its `count`-th change of the dark query."""
        def seen():
            for report in self.reports(panel, "cambio"):
                if report["cambios"] == count:
                    return report
            return None
        report = wait_until(seen, 20, 0.1, f"change {count} of the page's dark query not seen")
        self.assertEqual(report["oscuro"], dark, report)
        self.assertEqual(report["tema"], "dark" if dark else "light", report)
        return report

    def menu_bar_luma(self, shell):
        """Brightness (0 to 1) of an empty stretch of the menu bar."""
        with tempfile.TemporaryDirectory() as scratch:
            path = Path(scratch) / "window.png"
            shell.screenshot(path)
            out = subprocess.run(["convert", str(path), "-crop", "80x6+1150+4", "+repage",
                                  "-resize", "1x1!", "-format", "%[fx:luma]", "info:"],
                                 check=True, capture_output=True, text=True, timeout=30)
            return float(out.stdout)

    def wait_menu_bar(self, shell, dark):
        wait_until(lambda: (self.menu_bar_luma(shell) < 0.4) == dark, 15, 0.3,
                   f"the menu bar did not turn {'dark' if dark else 'light'}")

    def test_dark_at_start_then_light_when_the_desktop_switches(self):
        # Debian 12's portal: Read only, the value inside two variants.
        portal = self.start_portal(1)
        panel, shell = self.open_test_page("tema", TEMA_PAGE)
        shell.wait_window()
        loaded = panel.wait_for_report("tema", lambda r: r["evento"] == "carga")["json"]
        self.assertEqual((loaded["oscuro"], loaded["tema"]), (True, "dark"))
        self.wait_menu_bar(shell, dark=True)
        members = [c["member"] for c in portal.calls()]
        self.assertIn("Read", members)

        # Announcements of another shape or another setting change nothing
        # and harm nothing.
        portal.signal(NAMESPACE, KEY, "s", "2")
        portal.signal(NAMESPACE, "accent-color", "u", 2)
        portal.signal("org.gnome.desktop.interface", KEY, "u", 2)
        portal.set(2)
        self.wait_for_change(panel, 1, dark=False)
        self.wait_menu_bar(shell, dark=False)
        self.assertTrue(shell.running())
        self.assertEqual(shell.stderr(), "")

    def test_without_a_preference_gtk_settings_decide_again(self):
        # A newer portal with ReadOne; the user's GTK settings prefer dark.
        portal = self.start_portal(0, read_one=True)
        panel = self.start_panel()
        panel.write_page("tema.html", TEMA_PAGE)
        panel.redirect_root("/test/tema.html")
        home = Path(tempfile.mkdtemp(prefix="qos-home-"))
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        settings = home / ".config" / "gtk-3.0" / "settings.ini"
        settings.parent.mkdir(parents=True)
        settings.write_text("[Settings]\ngtk-application-prefer-dark-theme=1\n")
        shell = self.start_shell(home=home)
        shell.wait_window()
        loaded = panel.wait_for_report("tema", lambda r: r["evento"] == "carga")["json"]
        self.assertEqual((loaded["oscuro"], loaded["tema"]), (True, "dark"))
        self.assertEqual([c["member"] for c in portal.calls()][:1], ["ReadOne"])
        self.assertNotIn("Read", [c["member"] for c in portal.calls()])

        portal.set(2)
        self.wait_for_change(panel, 1, dark=False)
        portal.set(0)
        self.wait_for_change(panel, 2, dark=True)


if __name__ == "__main__":
    unittest.main()
