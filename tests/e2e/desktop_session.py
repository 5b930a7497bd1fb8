"""Stand-ins and readers for what a desktop session offers the shell beside
the window: the desktop portal's appearance setting and the accessibility
bus that assistive technology reads."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from waiting import end_process, read_jsonl, read_line, wait_until


class PortalStandIn:
    """Owns the desktop portal's name on the test's session bus and answers
    its appearance setting (portal_settings.py). Start it before the shell."""

    def __init__(self, color_scheme, read_one=False, ready_timeout=10.0):
        self.color_scheme = color_scheme
        self.read_one = read_one
        self.ready_timeout = ready_timeout
        self._dir = tempfile.mkdtemp(prefix="qos-portal-")
        self.log_path = Path(self._dir) / "calls.jsonl"
        self.process = None

    def start(self):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            raise RuntimeError("no session bus: run under dbus-run-session")
        command = [sys.executable, str(Path(__file__).with_name("portal_settings.py")),
                   "--color-scheme", str(self.color_scheme), "--log", str(self.log_path)]
        if self.read_one:
            command.append("--read-one")
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        line = read_line(self.process.stdout, self.ready_timeout)
        if line != "ready":
            self.cleanup()
            raise RuntimeError(f"portal stand-in did not start: {line!r}")
        return self

    def _command(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()
        answer = read_line(self.process.stdout, self.ready_timeout)
        if answer != "done":
            raise RuntimeError(f"portal stand-in did not take {line!r}: {answer!r}")

    def set(self, color_scheme):
        """Changes the setting and announces it, as the desktop does when the
        user switches between dark and light."""
        self._command(f"set {color_scheme}")

    def signal(self, namespace, key, kind, value):
        """Announces a change of any shape; the stored setting stays."""
        self._command(f"signal {namespace} {key} {kind} {value}")

    def calls(self):
        """Method calls the portal answered, oldest first: {member, args, sender}."""
        return read_jsonl(self.log_path)

    def cleanup(self):
        if self.process is not None:
            _end(self.process)
            self.process = None
        shutil.rmtree(self._dir, ignore_errors=True)


# Debian's own Python: the accessibility bindings (python3-pyatspi) are its.
DEBIAN_PYTHON = "/usr/bin/python3"


class AccessibleTree:
    """What assistive technology reads of the shell (accessible_tree.py),
    over the accessibility bus of the test's session. The shell must run
    with its accessibility bridge on (NO_AT_BRIDGE unset)."""

    def __init__(self, pid, env=None, ready_timeout=20.0):
        self.process = subprocess.Popen(
            [DEBIAN_PYTHON, str(Path(__file__).with_name("accessible_tree.py")), str(pid)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        line = read_line(self.process.stdout, ready_timeout)
        if line != "ready":
            self.close()
            raise RuntimeError(f"accessible_tree.py did not start: {line!r}")

    def snapshot(self, timeout=30.0):
        self.process.stdin.write(b"\n")
        self.process.stdin.flush()
        line = read_line(self.process.stdout, timeout)
        if not line:
            raise TimeoutError(f"no snapshot of the accessible tree within {timeout} s")
        return json.loads(line)

    def wait_for(self, predicate, timeout=30.0, message="accessible tree"):
        """The first snapshot that satisfies `predicate`."""
        last = [None]

        def check():
            last[0] = self.snapshot()
            return last[0] if predicate(last[0]) else None
        try:
            return wait_until(check, timeout, 0.2)
        except TimeoutError:
            raise TimeoutError(f"{message} not seen in {timeout} s; last: {last[0]}") from None

    def close(self):
        _end(self.process)


def _end(process):
    """Ends a helper started with three pipes, and closes them."""
    end_process(process)
    for stream in (process.stdin, process.stdout, process.stderr):
        stream.close()
