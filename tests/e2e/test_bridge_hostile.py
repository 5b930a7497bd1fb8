"""The page bridge against hostile pages and unexpected faults: malformed
messages from a frame of another origin and from the page itself leave the
shell running; the shipped shell has no keyless endpoint; the second
transport credits a call to the committed document; an exception nobody
expected ends the shell with one line and 101, never an abort."""

import json
import socket
import threading
import unittest
from pathlib import Path

import probe_shell
from harness import ShellTestCase, wait_until
from pages import page

WRONG_KEY_LINE = "dropped a page bridge call that carried a wrong invoke key"


# Everything a page of another origin can post to the message handler that
# is not a call of the bootstrap: each is dropped, with the wrong-key line.
FRAME_PAGE = page("bridge_hostile/frame.html")

TOP_PAGE = "bridge_hostile/top.html"

# Served with a policy that blocks the scheme, so every call of the page
# goes through the message handler (the second transport).

MALFORMED_PAGE = page("bridge_hostile/malformed.html")

# The second transport while the page navigates away to an address that
# never answers: the call still belongs to this (committed) document, so the
# opener, admitted for the panel's origin only, opens its address. (The page
# cannot report through the panel meanwhile: once a navigation is under way
# the engine refuses the old document's own loads; the test opener program's
# log is the evidence instead.)
COMMITTED_PAGE = "bridge_hostile/committed.html"

ECHO_PAGE = page("bridge_hostile/echo.html")

FAULT_PAGE = "bridge_hostile/fault.html"


# A frame of another origin posts keyless calls with large bodies, all at
# once, when the test says so, and reports how each ended.
FLOOD_FRAME = page("bridge_hostile/flood-frame.html")

FLOOD_TOP = "bridge_hostile/flood-top.html"


def resident_kib(pid):
    """The process's resident set size, from /proc."""
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise RuntimeError(f"no VmRSS for {pid}")


class SilentServer:
    """Accepts connections on a loopback port and never answers."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(8)
        self.port = self.socket.getsockname()[1]
        self.accepted = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            self.accepted.append(connection)

    def close(self):
        self.socket.close()
        for connection in self.accepted:
            connection.close()


class BridgeHostileTest(ShellTestCase):
    def setUp(self):
        self.require_display()

    def wrong_key_lines(self, shell):
        return [line for line in shell.stderr().splitlines() if WRONG_KEY_LINE in line]

    def test_hostile_messages_and_keyless_requests_leave_the_shell_running(self):
        panel = self.start_panel()
        other = self.start_panel(port=0)
        other.write_page("hostile-frame.html", FRAME_PAGE)
        panel.write_page("top.html", page(TOP_PAGE, OTHER_ORIGIN=other.url.rstrip("/")))
        panel.redirect_root("/test/top.html")
        shell = self.start_shell()

        posted = other.wait_for_report("frame", timeout=40)["json"]["posted"]
        self.assertGreaterEqual(posted, 16, "the frame could post to the message handler")
        panel.wait_for_report("keyless-sent", timeout=20)
        # Every message and both keyless requests were read and dropped, each
        # with the one line.
        wait_until(lambda: len(self.wrong_key_lines(shell)) >= posted + 2, timeout=20,
                   message=f"expected {posted + 2} wrong-key lines:\n{shell.stderr()}")
        panel.write_page("keyless-logged.txt", "go")
        r = panel.wait_for_report("top", timeout=20)["json"]
        bare = {"status": 400, "answer": None, "body": ""}
        self.assertEqual(r["keyless"], {"command": bare, "echo": bare},
                         "a keyless request was answered, or left open")
        self.assertEqual(r["afterwards"], {"ok": "Quintara OS"})
        self.assertTrue(shell.running())
        self.assertEqual(len(self.wrong_key_lines(shell)), posted + 2, shell.stderr())
        for line in self.wrong_key_lines(shell):
            self.assertNotIn("abort", line)

    def test_keyless_floods_from_another_origin_cost_the_shell_nothing(self):
        panel = self.start_panel()
        other = self.start_panel(port=0)
        other.write_page("flood-frame.html", FLOOD_FRAME)
        panel.write_page("flood.html", page(FLOOD_TOP, OTHER_ORIGIN=other.origin))
        panel.redirect_root("/test/flood.html")
        shell = self.start_shell()
        other.wait_for_report("flood-ready", timeout=40)
        before = resident_kib(shell.pid)
        other.write_page("flood-go.txt", "go")

        statuses = other.wait_for_report("flood", timeout=60)["json"]["statuses"]
        self.assertEqual(statuses, [400] * 40, "each request is finished, bare, at once")
        wait_until(lambda: len(self.wrong_key_lines(shell)) >= 40, timeout=20,
                   message=f"expected 40 wrong-key lines:\n{shell.stderr()}")
        r = panel.wait_for_report("flood-top", timeout=20)["json"]
        self.assertEqual(r["name"], {"ok": "Quintara OS"})
        # 320 MiB were posted; what the shell keeps of them must stay small.
        # (Freed pages may take a moment to leave the resident set.)
        limit = 64 * 1024
        try:
            wait_until(lambda: resident_kib(shell.pid) - before < limit, timeout=20, interval=0.5)
        except TimeoutError:
            self.fail(f"the shell grew by {(resident_kib(shell.pid) - before) // 1024} MiB")
        self.assertEqual(len(self.wrong_key_lines(shell)), 40, shell.stderr())

    def test_a_malformed_field_with_a_key_and_ids_is_answered_with_its_failure(self):
        panel, shell = self.open_test_page("malformed", MALFORMED_PAGE)
        r = panel.wait_for_report("malformed", timeout=40)["json"]
        self.assertEqual(r["first"], {"ok": "Quintara OS"})
        self.assertIn("err", r["badCmd"])
        self.assertIsInstance(r["badCmd"]["err"], str)
        self.assertEqual(r["after"], {"ok": "com.zarvelin.quintaraos"})
        self.assertTrue(shell.running())

    def test_the_second_transport_credits_the_committed_document(self):
        silent = SilentServer()
        self.addCleanup(silent.close)
        panel = self.start_panel()
        panel.write_page("committed.html", page(
            COMMITTED_PAGE, SILENT_URL=f"http://127.0.0.1:{silent.port}/elsewhere"))
        panel.redirect_root("/test/committed.html")
        shell = self.start_shell()
        wait_until(lambda: any("/answer/" in c for c in shell.opener_calls()), timeout=60,
                   message=f"no answer from the page: {shell.opener_calls()}")
        # The navigation did reach the silent address while the call was made.
        self.assertTrue(silent.accepted)
        calls = shell.opener_calls()
        self.assertTrue(any("https://example.test/before" in c for c in calls), calls)
        self.assertTrue(any("https://example.test/during" in c for c in calls), calls)
        answer = [c for c in calls if "/answer/" in c][0]
        self.assertIn("%7B%22ok%22%3Anull%7D", answer, "the call during the navigation failed")

    def test_only_the_test_shell_answers_the_echo_path(self):
        panel, _ = self.open_test_page("echo", ECHO_PAGE, **probe_shell.shell_options("echo"))
        r = panel.wait_for_report("echo", timeout=40)["json"]
        self.assertEqual(r, {"status": 200, "body": '{"n":[1,2]}'})

    def fault(self, command, expected_line):
        panel, shell = self.open_test_page("fault", page(FAULT_PAGE, COMMAND=command),
                                           **probe_shell.shell_options("fault"))
        panel.wait_for_report("fault-ready", timeout=40)
        status = shell.wait_exit(20)
        self.assertEqual(status, 101, f"status {status} (negative: a signal); {shell.stderr()}")
        lines = [l for l in shell.stderr().splitlines() if "error while running" in l]
        self.assertEqual(lines, [expected_line], shell.stderr())

    def test_an_exception_on_the_main_thread_ends_the_shell_with_101(self):
        self.fault("throw_on_main", "error while running the application: "
                                    "the fault probe threw on the main thread")

    def test_an_exception_nobody_catches_ends_the_shell_with_101(self):
        self.fault("throw_off_main", "error while running the application: "
                                     "the fault probe threw on a thread of its own")


if __name__ == "__main__":
    unittest.main()
