"""The shell under Wayland, the default session of the major desktops: a
headless Weston of the test's own (its own runtime directory, no X display)
shows the window; the panel loads and reaches the bridge, a second start
hands its activation token to the running shell and ends, and assistive
technology reads the same tree as under X11.

CTest runs this file under dbus-run-session alone, without Xvfb and without
DISPLAY (tests/CMakeLists.txt)."""

import os
import shutil
import subprocess
import tempfile
import threading
import unittest
from pathlib import Path

import pages
import test_accessibility
from harness import ShellTestCase, wait_until
from notification_recorder import FIELD_INTERFACE, FIELD_MEMBER, METHOD_CALL, Bus
from waiting import end_process

SOCKET = "qos-wayland-0"

# The accessibility test's page, which also reports what the bridge answers.
PAGE = test_accessibility.ACCESO_PAGE.replace(
    "</body>", pages.page("wayland/bridge-report.html") + "</body>")


class Weston:
    """Weston's headless backend on a runtime directory of its own: no
    output device, no input seat, nothing shared with other sessions."""

    def __init__(self, ready_timeout=20.0):
        self.ready_timeout = ready_timeout
        self.runtime = Path(tempfile.mkdtemp(prefix="qos-weston-"))
        self.runtime.chmod(0o700)
        self.process = None

    def start(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["XDG_RUNTIME_DIR"] = str(self.runtime)
        self.process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--shell=kiosk-shell.so", "--no-config",
             f"--socket={SOCKET}", "--idle-time=0", "--width=1920", "--height=1080",
             f"--log={self.runtime / 'weston.log'}"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        wait_until(lambda: (self.runtime / SOCKET).exists() or self.process.poll() is not None,
                   self.ready_timeout, 0.05, "weston did not open its socket")
        if self.process.poll() is not None:
            raise RuntimeError(f"weston ended: {self.log()}")
        return self

    def log(self):
        try:
            return (self.runtime / "weston.log").read_text(errors="replace")
        except OSError:
            return ""

    def shell_env(self):
        """What a shell needs to show its window here and nowhere else."""
        return {"GDK_BACKEND": "wayland", "WAYLAND_DISPLAY": SOCKET,
                "XDG_RUNTIME_DIR": str(self.runtime), "DISPLAY": None}

    def cleanup(self):
        if self.process is not None:
            end_process(self.process)
        shutil.rmtree(self.runtime, ignore_errors=True)


class ActivationMonitor:
    """Watches the session bus for the application interface's Activate
    calls and keeps their platform data."""

    def __init__(self):
        self.calls = []
        self.bus = Bus(os.environ["DBUS_SESSION_BUS_ADDRESS"])
        self.bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "Hello")
        rule = "type='method_call',interface='org.freedesktop.Application',member='Activate'"
        self.bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus.Monitoring", "BecomeMonitor", "asu", [[rule], 0])
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        try:
            while True:
                message = self.bus.receive()
                fields = message["fields"]
                if (message["type"] == METHOD_CALL and fields.get(FIELD_MEMBER) == "Activate"
                        and fields.get(FIELD_INTERFACE) == "org.freedesktop.Application"):
                    self.calls.append(message["body"][0] if message["body"] else {})
        except (ConnectionError, OSError):
            pass

    def close(self):
        try:
            self.bus.sock.shutdown(2)
        except OSError:
            pass
        self.bus.sock.close()
        self.thread.join(10)


class WaylandTest(ShellTestCase):
    def setUp(self):
        weston = Weston()
        self.addCleanup(weston.cleanup)
        self.weston = weston.start()

    def test_panel_bridge_single_instance_and_accessible_tree_under_wayland(self):
        monitor = ActivationMonitor()
        self.addCleanup(monitor.close)
        env = {**self.weston.shell_env(), **test_accessibility.WITH_ACCESSIBILITY}
        panel, first = self.open_test_page("wayland", PAGE, extra_env=env)
        seen = panel.wait_for_report("wayland", timeout=60)["json"]
        self.assertEqual(seen, {"version": "0.5.0", "title": "Quintara OS"})

        tree_env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        _, snapshot = test_accessibility.read_tree(self, first, env=tree_env)
        test_accessibility.check_tree(self, snapshot)

        second = self.start_shell(home=first.home,
                                  extra_env={**env, "XDG_ACTIVATION_TOKEN": "qos-wayland-token"})
        self.assertEqual(second.wait_exit(30), 0, second.stderr())
        wait_until(lambda: monitor.calls, 10, 0.05, "no Activate seen on the bus")
        self.assertEqual(monitor.calls[0].get("activation-token"), "qos-wayland-token")
        self.assertTrue(first.running(), first.stderr())
        self.assertEqual(len(panel.requests("/")), 1)


if __name__ == "__main__":
    unittest.main()
