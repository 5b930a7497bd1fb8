"""The page bridge in the real shell: calls from the panel, refusals for other
origins and frames, the call queue, events, reloads and the invoke key."""

import hashlib
import json
import unittest

import harness
import probe_shell
from harness import ShellTestCase
from pages import page


BRIDGE_PAGE = page("bridge/bridge.html")

FRAME_PAGE = page("bridge/frame.html")

INNER_PAGE = page("bridge/inner.html")

# First visit: a channel stays open in the shell, then the page reloads.
# Second visit: closing that channel sends its end to the old document's
# callback, which the new document does not have.
RELOAD_PAGE = "bridge/reload.html"

OTHER_PAGE = page("bridge/other.html")

# Each size once: a JSON text and bytes of that size, then the channel's end.
CHANNEL_PAGE = page("bridge/channel.html")


# Page code run before any call: getters and setters on Object.prototype and
# Array.prototype for every fetch option and header name, every method and
# accessor of the Headers and Request prototypes wrapped, and built-ins the
# transport could use replaced. Each records what it is handed.

# The same calls through the first transport, then, on a page whose policy
# blocks it, through the second.
KEY_PAGE = "bridge/key.html"


# Six update checks that the endpoint keeps waiting, then the quick commands.
SLOW_PAGE = page("bridge/slow.html")


# The panel sends the window to the shell's own local page, which reports
# back to this panel (tests/e2e/probe/local_page_probe_shell.cpp).
LOCAL_START = page("bridge/local-start.html")

LOCAL_ASSETS = {
    "/index.html": ("index.html", "text/html; charset=utf-8"),
    "/main.js": ("main.js", "text/javascript; charset=utf-8"),
    "/styles.css": ("styles.css", "text/css; charset=utf-8"),
    "/assets/logo.svg": ("assets/logo.svg", "image/svg+xml"),
    "/assets/mark.svg": ("assets/mark.svg", "image/svg+xml"),
}


def probe_text(size):
    """The probe's text: "0,1,2,..." cut to `size`."""
    parts, length = [], 0
    while length < size:
        parts.append(f"{len(parts)},")
        length += len(parts[-1])
    return "".join(parts)[:size].encode()


def probe_bytes(size):
    return bytes(((i * 7 + i // 251) & 0xFF) for i in range(size))


class BridgeTest(ShellTestCase):
    def setUp(self):
        self.require_display()

    def test_calls_refusals_queue_events_frames_reload_and_other_origin(self):
        panel = self.start_panel()
        other = self.start_panel(port=0)
        panel.write_page("bridge.html", BRIDGE_PAGE)
        panel.write_page("frame.html", FRAME_PAGE)
        panel.write_page("inner.html", INNER_PAGE)
        panel.write_page("reload.html",
                         page(RELOAD_PAGE, OTHER_ORIGIN=json.dumps(other.url)))
        other.write_page("other.html", OTHER_PAGE)
        panel.redirect_root("/test/bridge.html")
        shell = self.start_shell()

        r = panel.wait_for_report("bridge", timeout=40)["json"]
        self.assertIs(r["marker"], True)
        self.assertEqual(r["name"], {"ok": "Quintara OS"})
        # Read from the executable's package marker, unpatched as built.
        self.assertEqual(r["bundleType"], {"ok": "app"})
        self.assertEqual(r["join"], {"ok": "/a/b"}, "an extra key is ignored")
        self.assertEqual(r["argError"], {
            "err": "invalid args `paths` for command `join`: command join missing required key paths"})
        self.assertEqual(r["tray"], {"err": "plugin tray not found"})
        self.assertEqual(r["foo"], {"err": "Command foo not found"})
        self.assertEqual(r["openPath"], {"err": "Command plugin:opener|open_path not allowed by ACL"})
        self.assertEqual(r["menu"], {"err": "Command new not found"})
        self.assertEqual(r["print"], {"err": "Command plugin:webview|print not allowed by ACL"})
        self.assertEqual(r["title"], {"ok": "Quintara OS"})
        self.assertEqual(r["innerSize"]["ok"]["width"], 1280)

        self.assertTrue(r["queueChecked"], "the call queue never looked for ipc")
        self.assertEqual(r["answeredWithoutIpc"], 0)
        self.assertEqual(r["order"], ["plugin:app|version", "plugin:app|name"])
        self.assertEqual(r["answered"], 2)

        first, second = r["ids"]
        self.assertNotEqual(first, second)
        self.assertCountEqual([(e["who"], e["id"]) for e in r["events"]],
                              [("a", first), ("b", second)])
        self.assertTrue(all(e["payload"] == {"n": 7} for e in r["events"]))
        self.assertEqual(r["badEvent"], {"err": "invalid args `event` for command `listen`: Event "
                                                "name must include only alphanumeric characters, "
                                                "`-`, `/`, `:` and `_`."})

        self.assertEqual(r["afterHooks"], {"ok": "com.zarvelin.quintaraos"})
        self.assertEqual(r["stolen"], [])
        self.assertEqual(r["forged"], {"status": 400, "answer": None, "body": ""},
                         "a call with a wrong key was answered")

        inner = panel.wait_for_report("inner", timeout=20)["json"]
        self.assertEqual(inner, {"bridge": "undefined", "marker": "undefined"})

        reload = panel.wait_for_report("reload", timeout=20)["json"]
        self.assertEqual(reload["removed"], {"ok": None})
        # The version call asked for just before the reload is answered in
        # whichever document is current then: at most one more warning.
        warnings = reload["warnings"]
        old_id = f"id {reload['old']}."
        about_old = [w for w in warnings if old_id in w]
        self.assertEqual(len(about_old), 1, warnings)
        self.assertIn("reloaded", about_old[0])
        others = [w for w in warnings if old_id not in w]
        self.assertLessEqual(len(others), 1, warnings)
        for w in others:
            self.assertRegex(w, r"^\[Quintara OS\] No callback with id \d+\. ")

        refused = other.wait_for_report("other", timeout=20)["json"]
        self.assertIs(refused["marker"], True, "every top-frame document gets the bridge")
        self.assertEqual(refused["name"], {"err": "Command plugin:app|name not allowed by ACL"})

        # The wrong key left one line on standard error, without any key.
        lines = [l for l in shell.stderr().splitlines() if "invoke key" in l]
        self.assertEqual(len(lines), 1, shell.stderr())
        self.assertNotIn("00000000000000000000", lines[0])

    def test_no_page_code_reads_the_invoke_key(self):
        panel = self.start_panel()
        panel.write_page("clave.html", page(KEY_PAGE, POLICY="", NAME=json.dumps("clave"),
                                            NEXT=json.dumps("/test/clave-csp.html")))
        panel.write_page("clave-csp.html", page(
            KEY_PAGE, POLICY='<meta http-equiv="Content-Security-Policy" content="connect-src \'self\'">',
            NAME=json.dumps("clave-csp"), NEXT=None))
        panel.redirect_root("/test/clave.html")
        self.start_shell()
        for name in ("clave", "clave-csp"):
            with self.subTest(name):
                r = panel.wait_for_report(name, timeout=40)["json"]
                self.assertEqual(r["name"], {"ok": "Quintara OS"})
                self.assertEqual(r["version"], {"ok": "0.5.0"})
                self.assertEqual(r["identifier"], {"ok": "com.zarvelin.quintaraos"})
                self.assertTrue(any("page-made" in s for s in r["seen"]), "the traps caught nothing")
                self.assertEqual([s for s in r["seen"] if "page-made" not in s], [])

    def test_quick_commands_answer_while_update_checks_hang(self):
        panel = self.start_panel()
        panel.write_page("lento.html", SLOW_PAGE)
        panel.redirect_root("/test/lento.html")
        self.addCleanup(panel.set_latest_stall, False)
        panel.set_latest_stall(True)
        shell = self.start_shell()
        panel.write_page("checks.txt", "1")
        harness.wait_until(lambda: len(panel.stalls("start", "lento")) >= 6, timeout=30,
                           message="the six checks did not all reach the endpoint")
        panel.write_page("quick.txt", "1")

        r = panel.wait_for_report("lento", timeout=40)["json"]
        self.assertEqual(panel.stalls("end", "lento"), [], "a held connection was let go")
        self.assertEqual(r["checksSettled"], 0)
        self.assertIsInstance(r["listen"].get("ok"), int, r["listen"])
        self.assertEqual(r["openUrl"], {"ok": None})
        self.assertEqual(r["emit"], {"ok": None})
        self.assertEqual(r["event"], {"n": 1})
        self.assertTrue(shell.running(), shell.stderr())

    def test_the_local_page_is_served_and_holds_the_local_grant(self):
        panel, _ = self.open_test_page("local", LOCAL_START, **probe_shell.shell_options("local-page"))
        r = panel.wait_for_report("local", timeout=40)["json"]
        self.assertTrue(r["href"].startswith("quintara://localhost/index.html#"), r["href"])
        self.assertEqual(r["status"], "Running inside the shell.", "main.js did not run")
        # Admitted by the local grant, through the first transport.
        self.assertEqual(r["version"], {"ok": "0.5.0"})
        self.assertEqual(r["openUrl"], {"ok": None})
        self.assertEqual(r["openPath"], {"err": "Command plugin:opener|open_path not allowed by ACL"})
        # The first transport reports the page by its origin; the second
        # would give the whole address.
        self.assertEqual(r["pageAddress"], {"ok": "quintara://localhost"})

        assets = harness.SOURCE_DIR / "src" / "shell" / "local_assets"
        for path, (name, content_type) in LOCAL_ASSETS.items():
            with self.subTest(path):
                self.assertEqual(r["assets"][path], {"ok": {
                    "status": 200, "type": content_type, "csp": None,
                    "length": (assets / name).stat().st_size}})
        for path in ("/", "/missing.html", "/assets/", "/index.html/"):
            with self.subTest(path):
                self.assertEqual(r["assets"][path]["ok"]["status"], 404, r["assets"][path])

    def test_channel_messages_arrive_whole_inline_and_through_fetch(self):
        panel, _ = self.open_test_page("channel", CHANNEL_PAGE, **probe_shell.shell_options("channel"))
        r = panel.wait_for_report("channel", timeout=40)["json"]
        # 1000 bytes go inline; 100 KB of text and of bytes are fetched.
        for name, size in (("small", 1000), ("large", 102400)):
            with self.subTest(name):
                self.assertEqual(r[name]["answer"], {"ok": None})
                self.assertEqual(r[name]["seen"], [
                    {"index": 0, "kind": "text", "length": size,
                     "sha256": hashlib.sha256(probe_text(size)).hexdigest()},
                    {"index": 1, "kind": "bytes", "length": size,
                     "sha256": hashlib.sha256(probe_bytes(size)).hexdigest()},
                    {"end": True, "index": 2},
                ])


if __name__ == "__main__":
    unittest.main()
