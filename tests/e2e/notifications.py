"""The desktop's notification service as the tests stand it in: a recorder
that owns its name on the test's session bus (notification_recorder.py)."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

from waiting import end_process, read_jsonl, read_line, wait_until

class NotificationRecorder:
    """Owns org.freedesktop.Notifications on the test's session bus and
    records every notification instead of showing it. Start it before the
    shell; it needs the bus of `dbus-run-session`."""

    def __init__(self, log_path=None, ready_timeout=10.0):
        self._own_dir = None
        if log_path is None:
            self._own_dir = tempfile.mkdtemp(prefix="qos-notifications-")
            log_path = Path(self._own_dir) / "notifications.jsonl"
        self.log_path = Path(log_path)
        self.ready_timeout = ready_timeout
        self.process = None

    def start(self):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            raise RuntimeError("no session bus: run under dbus-run-session")
        self.process = subprocess.Popen(
            [sys.executable, str(Path(__file__).with_name("notification_recorder.py")),
             "--log", str(self.log_path), "--closed-log", str(self.closed_path)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        line = read_line(self.process.stdout, self.ready_timeout)
        if line != "ready":
            if self.process.poll() is None:
                self.process.kill()
            _, errors = self.process.communicate(timeout=10)
            self.process = None
            self.cleanup()
            raise RuntimeError(f"notification recorder did not start: {line!r} "
                               f"{errors.decode(errors='replace').strip()}")
        return self

    def stop(self, timeout=10.0):
        if self.process is None:
            return None
        end_process(self.process, timeout)
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode

    def cleanup(self):
        self.stop()
        if self._own_dir:
            shutil.rmtree(self._own_dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.cleanup()

    def notifications(self):
        """Recorded notifications, oldest first: dicts with app_name, summary,
        body, actions, hints, expire_timeout and the id given back."""
        return read_jsonl(self.log_path)

    def wait_for(self, count=1, timeout=20.0):
        return wait_until(lambda: len(self.notifications()) >= count and self.notifications(),
                          timeout, 0.1, f"{count} notification(s) not seen in {timeout} s")

    @property
    def closed_path(self):
        return self.log_path.with_name(self.log_path.stem + ".closed.jsonl")

    def closed(self):
        """Ids of the notifications the shell withdrew, in order."""
        return [entry["id"] for entry in read_jsonl(self.closed_path)]

    def click_newest(self):
        """Clicks the newest notification, as the user does in the daemon's
        list: it gets an activation token and its "default" action."""
        self.process.send_signal(signal.SIGUSR1)
