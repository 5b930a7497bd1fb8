"""The panel's client package in the real shell: served by the panel as ES
modules, it gets the shell's answers, and each refusal as a QuintaraError of
the right kind with the shell's text unchanged."""

import unittest

import harness
from harness import ShellTestCase
from pages import page

CLIENT_PAGE = page("client/client.html")

CLIENT_FILES = ("quintara.js", "core.js", "error.js", "event.js", "app.js", "path.js", "window.js",
                "notification.js", "opener.js", "process.js", "updater.js")


class ClientTest(ShellTestCase):
    def test_the_client_in_the_shell(self):
        panel = self.start_panel()
        for name in CLIENT_FILES:
            panel.write_page(name, (harness.SOURCE_DIR / "client" / name).read_text(encoding="utf-8"))
        panel.write_page("client.html", CLIENT_PAGE)
        panel.redirect_root("/test/client.html")
        self.start_shell()
        r = panel.wait_for_report("client", timeout=40)["json"]

        self.assertIs(r["shell"], True)
        self.assertEqual(r["version"], {"ok": "0.5.0"})
        self.assertEqual(r["join"], {"ok": "/a/b"})
        self.assertEqual(r["title"], {"ok": "Quintara OS"})
        self.assertEqual(r["granted"], {"ok": True})
        # The demo panel answers 204 when no release is published.
        self.assertEqual(r["check"], {"ok": None})
        self.assertEqual(r["events"], [{"n": 1}])
        failures = {
            "javascriptUrl": ("refused", "Not allowed to open url javascript:alert(1)",
                              "plugin:opener|open_url"),
            "openPath": ("refused", "Command plugin:opener|open_path not allowed by ACL",
                         "plugin:opener|open_path"),
            "tray": ("notFound", "plugin tray not found", "plugin:tray|new"),
            "batch": ("notFound", "Command batch not found", "plugin:notification|batch"),
            "noUrl": ("badArguments", "invalid args `url` for command `open_url`: command open_url "
                                      "missing required key url", "plugin:opener|open_url"),
            "badRid": ("notFound", "The resource id 4242 is invalid.", "plugin:resources|close"),
        }
        for name, (kind, message, command) in failures.items():
            with self.subTest(name):
                self.assertEqual(r[name], {"error": True, "kind": kind, "message": message,
                                           "command": command})


if __name__ == "__main__":
    unittest.main()
