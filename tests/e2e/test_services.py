"""The native services as the panel's own scripts call them through the page
bridge in the real shell: notifications, the opener, revealing files, ending
the shell, and the refusal of every call from a page of another origin."""

import json
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path
from urllib.parse import quote

from file_manager_recorder import FileManagerRecorder
from harness import ShellTestCase, wait_until
from pages import page

# Calls the bridge in order and posts every outcome as one report.
CALLS_PAGE = "services/calls.html"


def calls_page(pagina, calls, extra_body="return null;", after_body=""):
    """`extra_body` answers the report's `extra`; `after_body` runs once the
    report is posted."""
    return page(CALLS_PAGE, PAGINA=pagina, CALLS_JSON=json.dumps(calls), EXTRA_BODY=extra_body,
                AFTER_BODY=after_body)


def marker_call(command, args):
    """Page code that makes one more call, which comes after the page's others."""
    return (f"await window.__QUINTARA_BRIDGE__.invoke({json.dumps(command)}, "
            f"{json.dumps(args)});")


# Served by the panel: admitted calls that come after those of another page.
MARKER_PAGE = page("services/marker.html")

# Reports, then makes one call once the test writes the file it waits for.
AT_WORD_PAGE = "services/at-word.html"


class ServicesTest(ShellTestCase):
    def setUp(self):
        self.require_display()

    def run_page(self, panel, pagina, calls, extra_body="return null;", after_body="",
                 **shell_args):
        panel.write_page(pagina + ".html", calls_page(pagina, calls, extra_body, after_body))
        panel.redirect_root(f"/test/{pagina}.html")
        shell = self.start_shell(**shell_args)
        shell.wait_window()
        return shell, panel.wait_for_report(pagina, timeout=20)["json"]

    def test_notify_posts_desktop_notifications_under_the_shell_identity(self):
        recorder = self.start_notification_recorder()
        panel = self.start_panel()
        # The page's own Notification goes through the same service.
        shell, seen = self.run_page(panel, "avisar", [
            ["plugin:notification|is_permission_granted", {}],
            ["plugin:notification|request_permission", {}],
            ["plugin:notification|notify", {"options": {
                "title": "Hola", "body": "Tienes un pedido",
                "sound": "NSUserNotificationDefaultSoundName"}}],
            ["plugin:notification|notify", {"options": {"body": "sin titulo", "sound": "bell"}}],
            ["plugin:notification|notify", {"options": {"title": 5}}],
            ["plugin:notification|notify", {}],
            ["plugin:notification|cancel", {}],
        ], 'new Notification("Hello", {body: "x"}); return null;',
            # At the test's word, once it has seen the others.
            'await waitForFile("marca.txt");' + marker_call("plugin:notification|notify", {"options": {"title": "Marca"}}))
        results = seen["resultados"]
        self.assertEqual(results[0], {"ok": True, "valor": True})
        self.assertEqual(results[1], {"ok": True, "valor": "granted"})
        self.assertEqual(results[2], {"ok": True, "valor": None})
        self.assertEqual(results[3], {"ok": True, "valor": None})
        self.assertFalse(results[4]["ok"])
        self.assertIn("invalid args `options` for command `notify`", results[4]["error"])
        self.assertEqual(results[5], {"ok": False, "error": "invalid args `options` for command "
                                      "`notify`: command notify missing required key options"})
        self.assertEqual(results[6], {"ok": False, "error": "Command cancel not found"})

        # Posted from background tasks: in any order, each once. The page's
        # last notification comes after them all.
        recorder.wait_for(3, timeout=15)
        panel.write_page("marca.txt", "1")
        wait_until(lambda: any(n["summary"] == "Marca" for n in recorder.notifications()), 15,
                   message="the page's last notification did not come")
        notified = recorder.notifications()
        self.assertEqual(len(notified), 4, notified)
        self.assertEqual(notified[-1]["summary"], "Marca", notified)
        by_title = {n["summary"]: n for n in notified[:-1]}
        self.assertEqual(set(by_title), {"Hola", "Quintara OS", "Hello"})
        for note in by_title.values():
            self.assertEqual(note["app_name"], "Quintara OS")
            self.assertEqual(note["hints"].get("desktop-entry"), "com.zarvelin.quintaraos")
        self.assertEqual(by_title["Hola"]["body"], "Tienes un pedido")
        # The other platform's default sound is the desktop's default one.
        self.assertEqual(by_title["Hola"]["hints"].get("sound-name"), "message-new-instant")
        self.assertEqual(by_title["Quintara OS"]["body"], "sin titulo")
        self.assertEqual(by_title["Quintara OS"]["hints"].get("sound-name"), "bell")
        self.assertEqual(by_title["Hello"]["body"], "x")
        self.assertNotIn("sound-name", by_title["Hello"]["hints"])
        # Silent without a sound; a named sound is not suppressed.
        self.assertIs(by_title["Hello"]["hints"].get("suppress-sound"), True)
        for title in ("Hola", "Quintara OS"):
            self.assertNotIn("suppress-sound", by_title[title]["hints"])
        self.assertEqual(shell.stderr(), "")

    def test_open_url_starts_the_opener_only_for_admitted_addresses(self):
        panel = self.start_panel()
        shell, seen = self.run_page(panel, "abrir", [
            ["plugin:opener|open_url", {"url": "https://example.com/a?b=1"}],
            ["plugin:opener|open_url", {"url": "mailto:caja@example.com"}],
            ["plugin:opener|open_url", {"url": "javascript:alert(1)"}],
            ["plugin:opener|open_url", {"url": "HTTPS://example.com/"}],
            ["plugin:opener|open_url", {"url": "https://example.com/", "with": "firefox"}],
            ["plugin:opener|open_url", {}],
            ["plugin:opener|open_path", {"path": "/etc/hostname"}],
        ], after_body=marker_call("plugin:opener|open_url", {"url": "https://example.com/marca"}))
        results = seen["resultados"]
        self.assertEqual(results[:2], [{"ok": True, "valor": None}] * 2)
        self.assertEqual([r.get("error") for r in results[2:]], [
            "Not allowed to open url javascript:alert(1)",
            "Not allowed to open url HTTPS://example.com/",
            "Not allowed to open url https://example.com/ with firefox",
            "invalid args `url` for command `open_url`: command open_url missing required key url",
            "Command plugin:opener|open_path not allowed by ACL",
        ])
        # The page's last call, admitted, comes after the refused ones.
        wait_until(lambda: len(shell.opener_calls()) >= 3, 10, message="opener not started")
        calls = shell.opener_calls()
        self.assertEqual(sorted(c.split()[-1] for c in calls),
                         ["https://example.com/a?b=1", "https://example.com/marca",
                          "mailto:caja@example.com"])

    def test_reveal_shows_canonical_items_in_the_file_manager(self):
        manager = FileManagerRecorder()
        manager.start()
        self.addCleanup(manager.cleanup)
        panel = self.start_panel()
        # Files reached through a symbolic link, with names that need escaping.
        home = Path(tempfile.mkdtemp(prefix="qos-home-"))
        self.addCleanup(shutil.rmtree, home, True)
        folder = home / "con espacio"
        folder.mkdir()
        (folder / "cuenta ñ.txt").write_text("x")
        (home / "enlace").symlink_to(folder)
        shell, seen = self.run_page(panel, "revelar", [
            ["plugin:opener|reveal_item_in_dir",
             {"paths": [str(home / "enlace" / "cuenta ñ.txt"), str(folder)]}],
            ["plugin:opener|reveal_item_in_dir", {"paths": [str(home / "no-existe")]}],
            ["plugin:opener|reveal_item_in_dir", {"paths": str(folder)}],
            ["plugin:opener|reveal_item_in_dir", {"paths": []}],
        ], home=home)
        results = seen["resultados"]
        self.assertEqual(results[0], {"ok": True, "valor": None})
        self.assertFalse(results[1]["ok"])
        self.assertIn("No such file", results[1]["error"])
        self.assertFalse(results[2]["ok"])
        self.assertIn("invalid args `paths` for command `reveal_item_in_dir`", results[2]["error"])
        self.assertEqual(results[3], {"ok": True, "valor": None})

        home = home.resolve()
        calls = manager.calls()
        self.assertEqual([c["uris"] for c in calls], [
            ["file://" + quote(str(home / "con espacio" / "cuenta ñ.txt")),
             "file://" + quote(str(home / "con espacio"))],
            [],
        ])
        self.assertEqual({c["startup_id"] for c in calls}, {""})

    def test_reveal_fails_with_the_file_managers_own_text(self):
        manager = FileManagerRecorder(refuse="No se pudo mostrar")
        manager.start()
        self.addCleanup(manager.cleanup)
        panel = self.start_panel()
        _, seen = self.run_page(panel, "revelar", [
            ["plugin:opener|reveal_item_in_dir", {"paths": ["/"]}],
        ])
        self.assertEqual(seen["resultados"], [{"ok": False, "error": "No se pudo mostrar"}])
        self.assertEqual([c["uris"] for c in manager.calls()], [["file:///"]])

    def test_a_page_of_another_origin_gets_the_scripts_but_no_commands(self):
        recorder = self.start_notification_recorder()
        panel = self.start_panel()
        other = self.start_panel(port=0)
        # Then it leaves for a page of the panel, whose admitted calls come
        # after its own.
        panel.write_page("marca.html", MARKER_PAGE)
        other.write_page("ajena.html", calls_page("ajena", [
            ["plugin:opener|open_url", {"url": "https://example.com/"}],
            ["plugin:notification|notify", {"options": {"title": "ajena"}}],
            ["plugin:process|exit", {"code": 7}],
        ], after_body=f"location.href = {json.dumps(panel.url + 'test/marca.html')};"))
        panel.redirect_root(other.url + "test/ajena.html")
        shell = self.start_shell()
        shell.wait_window()
        seen = other.wait_for_report("ajena")["json"]
        self.assertEqual(seen["marcas"], {"ligas": True, "app": {"version": "0.5.0"}})
        self.assertEqual([r.get("error") for r in seen["resultados"]], [
            "Command plugin:opener|open_url not allowed by ACL",
            "Command plugin:notification|notify not allowed by ACL",
            "Command plugin:process|exit not allowed by ACL",
        ])
        panel.wait_for_report("marca")
        wait_until(lambda: shell.opener_calls() and recorder.notifications(), 10,
                   message="the panel page's calls did not arrive")
        self.assertEqual([c.split()[-1] for c in shell.opener_calls()], ["https://example.com/marca"])
        self.assertEqual([n["summary"] for n in recorder.notifications()], ["Marca"])
        self.assertTrue(shell.running())

    def test_exit_ends_the_shell_with_the_pages_code(self):
        panel = self.start_panel()
        panel.write_page("salir.html", calls_page("salir", [
            ["plugin:process|exit", {}],
            ["plugin:process|exit", {"code": "3"}],
        ], after_body='window.__QUINTARA_BRIDGE__.invoke("plugin:process|exit", {code: 3});'))
        panel.redirect_root("/test/salir.html")
        shell = self.start_shell()
        shell.wait_window()
        seen = panel.wait_for_report("salir")["json"]
        self.assertEqual(seen["resultados"][0], {"ok": False, "error": (
            "invalid args `code` for command `exit`: command exit missing required key code")})
        self.assertFalse(seen["resultados"][1]["ok"])
        self.assertIn("invalid args `code` for command `exit`", seen["resultados"][1]["error"])
        self.assertEqual(shell.wait_exit(15), 3)
        self.assertEqual(shell.stderr(), "")

    def test_exit_goes_ahead_while_the_about_panel_is_open(self):
        panel = self.start_panel()
        panel.write_page("acerca.html", page(AT_WORD_PAGE, NAME="acerca", WORD="salir.txt",
                                             COMMAND=json.dumps("plugin:process|exit"),
                                             ARGS=json.dumps({"code": 3})))
        panel.redirect_root("/test/acerca.html")
        shell = self.start_shell()
        shell.wait_window()
        panel.wait_for_report("acerca")
        # The application menu is the first of the menu bar; About is its first item.
        shell.focus()
        shell.click(20, 10)
        subprocess.run(["xdotool", "key", "Down", "Return"], check=True, timeout=10)
        shell.wait_window(title="About Quintara OS")
        panel.write_page("salir.txt", "1")
        self.assertEqual(shell.wait_exit(15), 3, shell.stderr())

    def test_restart_starts_a_new_shell_while_the_name_is_held(self):
        panel = self.start_panel()
        panel.write_page("reinicio.html", page(AT_WORD_PAGE, NAME="reinicio", WORD="reiniciar.txt",
                                               COMMAND=json.dumps("plugin:process|restart"),
                                               ARGS="undefined"))
        panel.write_page("segundo.html", page("services/segundo.html"))
        panel.redirect_root("/test/reinicio.html")
        shell = self.start_shell()
        shell.wait_window()
        panel.wait_for_report("reinicio", timeout=40)
        # The next start's panel is another page, so it does not restart again.
        panel.redirect_root("/test/segundo.html")
        panel.write_page("reiniciar.txt", "1")
        self.assertEqual(shell.wait_exit(30), 0, shell.stderr())
        # The new process's panel loaded and reported, and its window is up.
        self.assertEqual(panel.wait_for_report("segundo", timeout=60)["json"],
                         {"restart": "function"})
        window = int(shell.wait_window(timeout=30, any_process=True))
        pid = int(subprocess.run(["xdotool", "getwindowpid", str(window)], capture_output=True,
                                 text=True, check=True, timeout=10).stdout)
        self.assertNotEqual(pid, shell.pid)
        self.assertTrue(Path(f"/proc/{pid}").exists(), "the new shell did not stay")
        self.assertEqual(len(panel.reports("reinicio")), 1)

if __name__ == "__main__":
    unittest.main()
