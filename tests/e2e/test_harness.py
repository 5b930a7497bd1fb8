"""The parts of the harness that other tests trust without seeing: the
notification recorder and the bounded waits."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import NotificationRecorder, read_jsonl, wait_until

DEST = ["--dest", "org.freedesktop.Notifications",
        "--object-path", "/org/freedesktop/Notifications"]


def gdbus_call(method, *args):
    """Calls the notification server as any other client of the bus would."""
    return subprocess.run(
        ["gdbus", "call", "--session", *DEST, "--method",
         "org.freedesktop.Notifications." + method, *args],
        capture_output=True, text=True, timeout=10)


@unittest.skipUnless(os.environ.get("DBUS_SESSION_BUS_ADDRESS"), "needs dbus-run-session")
@unittest.skipUnless(shutil.which("gdbus"), "needs gdbus")
class NotificationRecorderTest(unittest.TestCase):
    def setUp(self):
        self.recorder = NotificationRecorder().start()
        self.addCleanup(self.recorder.cleanup)

    def notify(self, summary, body="", replaces=0, hints="{}", actions="[]"):
        done = gdbus_call("Notify", "Quintara OS", str(replaces), "", summary, body, actions,
                          hints, "int32 -1")
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.strip()

    def test_records_notifications_with_their_hints(self):
        answer = self.notify("Ana: Pedido listo", "Muelle 2 ñ",
                             hints='{"desktop-entry": <"com.zarvelin.quintaraos">, '
                                   '"urgency": <byte 1>, "transient": <true>, '
                                   '"image-data": <(2, 1, 8, true, 8, 4, [byte 1, 2, 3, 4, 5, 6, 7, 8])>}',
                             actions='["default", "Abrir"]')
        self.assertEqual(answer, "(uint32 1,)")
        (record,) = self.recorder.wait_for(1)
        self.assertEqual(record["app_name"], "Quintara OS")
        self.assertEqual((record["summary"], record["body"]), ("Ana: Pedido listo", "Muelle 2 ñ"))
        self.assertEqual(record["actions"], ["default", "Abrir"])
        self.assertEqual(record["hints"], {
            "desktop-entry": "com.zarvelin.quintaraos", "urgency": 1, "transient": True,
            "image-data": [2, 1, 8, True, 8, 4, {"bytes": 8}]})
        self.assertEqual(record["expire_timeout"], -1)

    def test_ids_count_up_and_replacements_keep_theirs(self):
        cases = [("uno", 0, "(uint32 1,)"), ("dos", 0, "(uint32 2,)"),
                 ("uno otra vez", 1, "(uint32 1,)"), ("tres", 0, "(uint32 3,)")]
        for summary, replaces, expected in cases:
            with self.subTest(summary):
                self.assertEqual(self.notify(summary, replaces=replaces), expected)
        records = self.recorder.wait_for(4)
        self.assertEqual([r["summary"] for r in records], [c[0] for c in cases])
        self.assertEqual([r["id"] for r in records], [1, 2, 1, 3])

    def test_answers_the_other_methods_of_a_notification_server(self):
        info = gdbus_call("GetServerInformation")
        self.assertEqual(info.returncode, 0, info.stderr)
        self.assertIn("'1.2'", info.stdout)
        capabilities = gdbus_call("GetCapabilities")
        self.assertIn("'body'", capabilities.stdout)
        self.assertEqual(gdbus_call("CloseNotification", "1").returncode, 0)
        unknown = gdbus_call("Dance")
        self.assertNotEqual(unknown.returncode, 0)
        self.assertIn("UnknownMethod", unknown.stderr)
        self.assertEqual(self.recorder.notifications(), [])

    def test_a_second_recorder_on_the_same_bus_is_refused(self):
        with self.assertRaisesRegex(RuntimeError, "already owned"):
            NotificationRecorder().start()
        # The first one still works.
        self.notify("sigue")
        self.assertEqual(self.recorder.wait_for(1)[0]["summary"], "sigue")

    def test_stops_cleanly(self):
        self.assertEqual(self.recorder.stop(), 0)


class WaitingTest(unittest.TestCase):
    def test_wait_until_returns_the_first_truthy_value(self):
        values = iter([None, 0, [], "listo", "tarde"])
        self.assertEqual(wait_until(lambda: next(values), timeout=5, interval=0.01), "listo")

    def test_wait_until_gives_up_at_its_limit(self):
        started = time.monotonic()
        with self.assertRaisesRegex(TimeoutError, "nunca"):
            wait_until(lambda: False, timeout=0.3, interval=0.05, message="nunca")
        self.assertLess(time.monotonic() - started, 2)

    def test_read_jsonl_skips_a_line_still_being_written(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "log.jsonl"
            self.assertEqual(read_jsonl(path), [])
            path.write_text(json.dumps({"a": 1}) + "\n" + '{"b": ')
            self.assertEqual(read_jsonl(path), [{"a": 1}])


if __name__ == "__main__":
    unittest.main()
