"""The page runs in the engine's sandbox: its process under bwrap, in a
mount namespace of its own that shows nothing of the user's home beyond what
the engine gives it. On a desk where the sandbox cannot start, the shell
shows the panel without it, says so once, and check-release says why."""

import os
import shlex
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import BUILD_DIR, ShellTestCase, run_tool, visible_windows, wait_until
from pages import page
from sandbox import BWRAP, ancestors, mount_namespace, page_processes, sandbox_refusal, visible_to

CHECK_RELEASE = BUILD_DIR / "src" / "check-release"

# What bwrap says on a desk whose policy forbids an ordinary user its
# namespaces.
REFUSAL = "bwrap: No permissions to create new namespace, likely because the kernel does not allow non-privileged user namespaces."
# A file input over the whole page; the chosen file as the page reads it and
# as it leaves in a form.
SUBIR_PAGE = page("sandbox/subir.html")
CHOOSER_TITLE = "Select File"

UNAVAILABLE = ("web sandbox: unavailable on this desk (/usr/bin/bwrap failed: No permissions to "
               "create new namespace, likely because the kernel does not allow non-privileged "
               "user namespaces.)")


class SandboxTest(ShellTestCase):
    def setUp(self):
        self.require_display()

    def check_release_lines(self, app, wrapper=()):
        result = subprocess.run([*wrapper, str(CHECK_RELEASE), "--app", str(app), "--endpoint",
                                 "https://127.0.0.1:9/downloads/latest.json", "--timeout", "5"],
                                capture_output=True, text=True, timeout=60)
        return [line for line in result.stdout.splitlines() if line.startswith("web sandbox")]

    def test_the_page_process_is_confined(self):
        refusal = sandbox_refusal()
        if refusal:
            self.skipTest(f"this machine cannot start the sandbox: {refusal}")
        panel = self.start_panel()
        home = Path(tempfile.mkdtemp(prefix="qos-home-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(home)])
        secret = home / "Documents" / "nóminas.txt"
        secret.parent.mkdir()
        secret.write_text("private\n")
        shell = self.start_shell(home=home)
        shell.wait_window()
        panel.wait_for_report("panel")

        pages = page_processes(shell.pid)
        self.assertTrue(pages, "no web content process found")
        for pid in pages:
            self.assertIn(BWRAP, ancestors(pid))
            self.assertNotEqual(mount_namespace(pid), mount_namespace(shell.pid))
            self.assertTrue(visible_to(shell.pid, str(secret)))
            self.assertFalse(visible_to(pid, str(secret)))
            self.assertFalse(visible_to(pid, str(secret.parent)))
        self.assertEqual(shell.stderr(), "")
        # The administrator's checker sees the same.
        self.assertEqual(self.check_release_lines(home), ["web sandbox: on"])

    def test_a_file_chosen_for_upload_reaches_the_page_and_the_server(self):
        panel, shell = self.open_test_page("subir", SUBIR_PAGE)
        chosen = shell.home / "Documents" / "factura 7.txt"
        chosen.parent.mkdir(parents=True)
        chosen.write_text("importe 42\n")
        shell.wait_window()
        panel.wait_for_report("lista")
        shell.click(300, 300)
        dialog = wait_until(lambda: visible_windows(CHOOSER_TITLE), 30, 0.2, "no file chooser")[0]

        def choose():
            # The chooser may still be settling: the path is typed again
            # until it takes it and closes.
            if not visible_windows(CHOOSER_TITLE):
                return True
            run_tool(["xdotool", "windowfocus", "--sync", str(dialog)])
            run_tool(["xdotool", "key", "--clearmodifiers", "ctrl+l"])
            run_tool(["xdotool", "type", "--delay", "20", str(chosen)])
            run_tool(["xdotool", "key", "--clearmodifiers", "Return"])
            return False

        wait_until(choose, 60, 2.0, "the file chooser did not take the path")
        report = panel.wait_for_report("subida", timeout=30)["json"]
        self.assertEqual(report, {"nombre": "factura 7.txt", "texto": "importe 42\n", "enviado": True})
        form = panel.reports("formulario")[0]["body"]
        self.assertIn('filename="factura 7.txt"', form)
        self.assertIn("\r\n\r\nimporte 42\n\r\n", form)

    def test_where_the_sandbox_cannot_start_the_panel_shows_without_it(self):
        work = Path(tempfile.mkdtemp(prefix="qos-no-sandbox-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(work)])
        work.chmod(0o755)
        refusing = work / "bwrap"
        refusing.write_text(f"#!/bin/sh\necho {shlex.quote(REFUSAL)} >&2\nexit 1\n")
        refusing.chmod(0o755)
        # A private mount namespace whose /usr/bin/bwrap refuses, as a desk
        # that forbids the namespaces behaves; the command then runs there.
        wrapper = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                   f"mount --bind {shlex.quote(str(refusing))} {BWRAP} && exec \"$0\" \"$@\""]
        starter = work / "start-shell"
        starter.write_text("#!/bin/sh\nexec " + " ".join(shlex.quote(part) for part in wrapper) + " "
                           + shlex.quote(str(BUILD_DIR / "src" / "quintara-os")) + "\n")
        starter.chmod(0o755)

        panel = self.start_panel()
        shell = self.start_shell(executable=starter)
        shell.wait_window()
        panel.wait_for_report("panel")
        self.assertTrue(page_processes(shell.pid))
        for pid in page_processes(shell.pid):
            self.assertNotIn(BWRAP, ancestors(pid))
        # A reload loads the panel again, still without a word more.
        shell.key("F5")
        wait_until(lambda: len(panel.reports("panel")) >= 2, 30, 0.2, "the panel did not load again")
        self.assertEqual(shell.stderr().splitlines(), [UNAVAILABLE + "; pages run without it"])

        self.assertEqual(self.check_release_lines(work, wrapper), [UNAVAILABLE])


if __name__ == "__main__":
    unittest.main()
