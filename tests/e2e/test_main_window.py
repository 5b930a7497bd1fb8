"""The main window and its webview as the user meets them: size, title,
closing, persistence, downloads, new windows and a crashed page."""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest
from pathlib import Path

import harness
from harness import ShellTestCase, wait_until
from pages import page

CONTENT_WIDTH, CONTENT_HEIGHT = 1280, 832
SCREEN_WIDTH = 1920

# Reports the content size, changes its title and tries a new window.
VENTANA_PAGE = page("main_window/ventana.html")

# Clicks a download link, then, at the test's word, is sent to a download.
# Loaded again, it reports instead. (Once sent to a download, the document
# makes no more loads of its own.)
DOWNLOAD_PAGE = page("main_window/download.html")


# The page handles the first Control-Z and Control-H itself and lets every
# later key pass; it reports each Control key and every change of its field.
TECLAS_PAGE = page("main_window/teclas.html")


# An upload area over the whole page; the page counts the drags it sees
# itself and, through the event service, the window's drag events.
SOLTAR_PAGE = page("main_window/soltar.html")


def stored_on_disk(home, key):
    """Whether a file of the webview's data (not its cache, which holds the
    panel's scripts) holds `key`, as text or as UTF-16."""
    wanted = (key.encode(), key.encode("utf-16-le"))
    for path in (Path(home) / ".local" / "share").rglob("*"):
        try:
            if path.is_file() and not path.is_symlink():
                data = path.read_bytes()
                if any(w in data for w in wanted):
                    return True
        except OSError:
            pass
    return False


def normal_hints(window_id):
    out = subprocess.run(["xprop", "-id", window_id, "WM_NORMAL_HINTS"], capture_output=True,
                         text=True, timeout=10).stdout
    for line in out.splitlines():
        if "minimum size" in line:
            width, height = line.split(":")[1].strip().split(" by ")
            return int(width), int(height)
    return None


class MainWindowTest(ShellTestCase):
    def setUp(self):
        self.require_display()

    def test_keys_go_to_the_page_before_the_menu(self):
        panel, shell = self.open_test_page("teclas", TECLAS_PAGE)
        shell.wait_window()
        self.assertEqual(panel.wait_for_report("teclas")["json"], {"value": "hola", "focused": True})
        root = self.watch_root_messages()
        fullscreen = root.atom("_NET_WM_STATE_FULLSCREEN")

        # The page handles these two itself: neither Undo nor Hide runs.
        shell.key("ctrl+z")
        panel.wait_for_report("tecla", lambda r: r["key"] == "z")
        shell.key("ctrl+h")
        panel.wait_for_report("tecla", lambda r: r["key"] == "h")
        # Full screen, which the page leaves to the menu, is requested after
        # anything those two keys made the shell send.
        shell.key("ctrl+alt+f")
        after = panel.wait_for_report("tecla", lambda r: r["key"] == "f")["json"]
        wait_until(lambda: any(kind == "_NET_WM_STATE" and data[1] == fullscreen
                               for kind, data in root.messages()),
                   timeout=10, message="Control-Alt-F did not reach the menu")
        self.assertEqual(after["value"], "hola", "the menu's Undo ran as well")
        self.assertNotIn("WM_CHANGE_STATE", [kind for kind, _ in root.messages()],
                         "the menu's Hide ran as well")
        self.assertEqual([(r["json"]["key"], r["json"]["prevented"]) for r in panel.reports("tecla")],
                         [("z", True), ("h", True), ("f", False)])

        # Keys the page lets pass reach the menu: Undo in the focused field,
        # and Hide.
        shell.key("ctrl+z")
        panel.wait_for_report("campo", lambda r: r["value"] == "")
        shell.key("ctrl+h")
        wait_until(lambda: "WM_CHANGE_STATE" in [kind for kind, _ in root.messages()],
                   timeout=10, message="Control-H did not reach the menu")

    def test_size_position_title_and_no_new_windows(self):
        panel, shell = self.open_test_page("ventana", VENTANA_PAGE)
        shell.wait_window()
        report = panel.wait_for_report("ventana")["json"]
        self.assertEqual((report["ancho"], report["alto"]), (CONTENT_WIDTH, CONTENT_HEIGHT))
        self.assertEqual(report["titulo"], "Otro titulo")
        self.assertTrue(report["vacia"], "window.open() gave a window")

        geometry = shell.window_geometry()
        self.assertEqual(geometry.width, CONTENT_WIDTH)
        menu_height = geometry.height - CONTENT_HEIGHT
        self.assertTrue(0 < menu_height < 60, f"menu bar height {menu_height}")
        self.assertEqual(geometry.x, (SCREEN_WIDTH - CONTENT_WIDTH) // 2)
        # The page changed its title; the window keeps the product name.
        self.assertEqual(shell.window_name(), "Quintara OS")
        self.assertEqual(normal_hints(shell.window_id), (960, 640 + menu_height))
        # Only one window: nothing opened for window.open.
        self.assertEqual(panel.requests("/test/otra.html"), [])

        shell.key("ctrl+w")
        self.assertEqual(shell.wait_exit(15), 0)
        self.assertEqual(shell.stderr(), "")

    def test_every_way_of_closing_ends_with_zero(self):
        panel = self.start_panel()
        for how in ("ctrl+w", "ctrl+q", "close-button"):
            with self.subTest(how=how):
                shell = self.start_shell()
                shell.wait_window()
                panel.wait_for_report("panel")
                if how == "close-button":
                    shell.request_close()
                else:
                    shell.key(how)
                self.assertEqual(shell.wait_exit(15), 0)
                self.assertEqual(shell.stderr(), "")

    def test_cookies_and_local_storage_outlive_a_restart(self):
        panel = self.start_panel()
        home = Path(tempfile.mkdtemp(prefix="qos-home-"))
        self.addCleanup(shutil.rmtree, home, True)
        first = self.start_shell(home=home)
        first.wait_window()
        seen = panel.wait_for_report("panel")["json"]
        self.assertEqual(seen["visitas"], 1)
        # Local storage reaches the disk a little after it is written; quit
        # once the panel's key is there.
        wait_until(lambda: stored_on_disk(home, "quintara_visitas"), 30, 0.2,
                   "the panel's local storage never reached the disk")
        first.key("ctrl+q")
        self.assertEqual(first.wait_exit(15), 0)

        second = self.start_shell(home=home)
        second.wait_window()
        again = panel.wait_for_report("panel", predicate=lambda seen_now: seen_now["visitas"] != 1)["json"]
        self.assertEqual(again["visitas"], 2)
        self.assertEqual(again["primeraVisita"], seen["primeraVisita"])
        self.assertIsNotNone(seen["cookie"])
        self.assertEqual(again["cookie"], seen["cookie"])
        # The server saw the cookie it set in the first run.
        cookies = [r["headers"].get("Cookie") or "" for r in panel.requests("/")]
        self.assertIn(seen["cookie"], cookies[-1])

    def test_a_download_saves_no_file(self):
        panel, shell = self.open_test_page("descarga", DOWNLOAD_PAGE)
        shell.wait_window()
        # The download link went to the opener before the page moves on.
        wait_until(lambda: any(c.endswith("/files/secreto-enlace.csv") for c in shell.opener_calls()),
                   20, message="the download link did not reach the opener")
        panel.write_page("descargar.txt", "1")
        panel.wait_for_requests("/files/secreto-descarga.tar.gz")
        # A reload once the download was asked for: the reloaded document's
        # report is the later event a saved download would have come before.
        shell.key("F5")
        panel.wait_for_report("de-nuevo", timeout=30)
        written = [p for p in shell.home.rglob("*secreto-*")]
        self.assertEqual(written, [])
        self.assertFalse(any(os.path.exists(os.path.join(d, "secreto-descarga.tar.gz"))
                             for d in ("/tmp", os.getcwd())))
        self.assertTrue(shell.running())

    def test_a_crashed_page_loads_again(self):
        panel = self.start_panel()
        shell = self.start_shell()
        shell.wait_window()
        panel.wait_for_report("panel")
        before = len(panel.requests("/"))
        web_processes = subprocess.run(["pgrep", "-f", "WebKitWebProcess", "-s", str(shell.pid)],
                                       capture_output=True, text=True, timeout=10).stdout.split()
        self.assertTrue(web_processes, "no web content process found")
        for pid in web_processes:
            # The sandbox's launcher matches too; the page process it started
            # may already have ended with it.
            try:
                os.kill(int(pid), signal.SIGKILL)
            except ProcessLookupError:
                pass
        panel.wait_for_requests("/", count=before + 1)
        wait_until(lambda: len(panel.reports("panel")) >= 2, 20, 0.2, "the panel did not load again")
        self.assertTrue(shell.running())

    def test_a_file_dropped_from_another_program_reaches_listeners_not_the_page(self):
        files = Path(tempfile.mkdtemp(prefix="qos-drop-"))
        self.addCleanup(shutil.rmtree, files, True)
        dropped = files / "factura 7.pdf"
        dropped.write_bytes(b"%PDF-1.4\n")
        panel, shell = self.open_test_page("soltar", SOLTAR_PAGE)
        shell.wait_window()
        page_url = panel.url + "test/soltar.html"
        panel.wait_for_report("soltar-listo", timeout=40)

        source = subprocess.Popen([str(harness.BUILD_DIR / "tests" / "qos-drag-source"), str(dropped)],
                                  stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.addCleanup(source.wait, 10)
        self.addCleanup(source.terminate)
        self.assertEqual(source.stdout.readline().strip(), b"ready")
        window = shell.window_geometry()
        x, y = window.x + window.width // 2, window.y + window.height // 2

        def xdotool(*args):
            subprocess.run(["xdotool", *map(str, args)], check=True, timeout=10)

        # Press on the source, move past the drag threshold, then over the panel.
        xdotool("mousemove", "--sync", 100, 100, "mousedown", 1)
        for step in range(1, 11):
            xdotool("mousemove", "--sync", 100 + (x - 100) * step // 10,
                    100 + (y - 100) * step // 10)
        panel.wait_for_report("soltar-dentro", timeout=20)
        xdotool("mousemove", "--sync", x + 5, y + 5)
        xdotool("mouseup", 1)
        self.assertEqual(source.stdout.readline().strip(), b"ended")
        panel.write_page("soltado.txt", "1")

        r = panel.wait_for_report("soltar", timeout=20)["json"]
        by_event = {}
        for e in r["eventos"]:
            by_event.setdefault(e["event"], []).append(e["paths"])
        self.assertEqual(by_event.get("quintara://drag-enter"), [[str(dropped)]], r["eventos"])
        self.assertEqual(by_event.get("quintara://drag-drop"), [[str(dropped)]], r["eventos"])
        self.assertNotIn("quintara://drag-leave", by_event)
        # The page itself saw no drag at all, and is still the same document.
        self.assertEqual(r["pagina"], {"dragover": 0, "drop": 0, "dropFiles": 0})
        self.assertEqual(r["href"], page_url)
        self.assertEqual(len(panel.reports("soltar-listo")), 1, "the page was loaded again")
        self.assertTrue(shell.running(), shell.stderr())


if __name__ == "__main__":
    unittest.main()
